// Archive day files: copies of one collection go to JQyymmdd.tmp and are
// secured in JQyymmdd.txt before QUIT, a session touches only the bytes it
// wrote, and a dead session's temporary files are dropped at the next
// start. The daily tidy deletes old day files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>

#include "archive.h"
#include "dayfilelock.h"
#include "filter_env.h"
#include "registry.h"
#include "testsupport.h"
#include "twsystem.h"

namespace {

using hmtest::ListDir;
using hmtest::ReadFile;
using hmtest::WriteFile;

// Pins the local time zone for a scope.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) : m_env("TZ", zone) { tzset(); }
  ~ScopedTz() { tzset(); }

 private:
  hmtest::ScopedEnv m_env;
};

time_t LocalTime(int year, int month, int day, int hour = 12) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 1; n <= kRatingBandCount; ++n) {
      RatingBands[n - 1] = RatingBand{};
      RatingBands[n - 1].archivePath = env.data + "/archive/rating" + std::to_string(n) + "/";
      tw::MakeFolders(RatingBands[n - 1].archivePath);
    }
  }
  std::string Spool(const std::string& name, const std::string& text) {
    std::string path = env.data + "/" + name;
    WriteFile(path, text);
    return path;
  }
  std::string Band(int n) const { return RatingBands[n - 1].archivePath; }

  ScopedTz tz{"UTC"};
  FilterEnv env;
};

const std::string kMessageA = "Subject: a\r\n\r\nbody a\r\n.\r\n";
const std::string kMessageB = "Subject: b\r\n\r\nbody b\r\n.\r\n";

TEST_F(ArchiveTest, DayFileNameOfFifthMarch2003) {
  EXPECT_EQ(DayFileName(LocalTime(2003, 3, 5), ".tmp"), "JQ030305.tmp");
  EXPECT_EQ(DayFileName(LocalTime(2031, 12, 31), ".txt"), "JQ311231.txt");
}

TEST_F(ArchiveTest, ConfirmedQuitAppendsToDayFile) {
  time_t when = LocalTime(2003, 3, 5);
  WriteFile(Band(2) + "JQ030305.txt", "earlier\r\n.\r\n");
  ArchiveCopies copies;
  ASSERT_TRUE(copies.Append(Band(2), Spool("a.msg", kMessageA), when));
  ASSERT_TRUE(copies.Append(Band(2), Spool("b.msg", kMessageB), when));
  EXPECT_EQ(ReadFile(Band(2) + "JQ030305.tmp"), kMessageA + kMessageB);
  copies.Merge(true);
  EXPECT_EQ(ReadFile(Band(2) + "JQ030305.txt"), "earlier\r\n.\r\n" + kMessageA + kMessageB);
  EXPECT_EQ(ListDir(Band(2)), std::vector<std::string>{"JQ030305.txt"});
  // The final discard of the session end finds nothing left to do.
  copies.Merge(false);
  EXPECT_EQ(ListDir(Band(2)), std::vector<std::string>{"JQ030305.txt"});
}

TEST_F(ArchiveTest, NoConfirmedQuitLeavesDayFileAndNoTemp) {
  time_t when = LocalTime(2003, 3, 5);
  WriteFile(Band(3) + "JQ030305.txt", "earlier\r\n.\r\n");
  ArchiveCopies copies;
  ASSERT_TRUE(copies.Append(Band(3), Spool("a.msg", kMessageA), when));
  copies.Merge(false);
  EXPECT_EQ(ReadFile(Band(3) + "JQ030305.txt"), "earlier\r\n.\r\n");
  EXPECT_EQ(ListDir(Band(3)), std::vector<std::string>{"JQ030305.txt"});
}

TEST_F(ArchiveTest, MergeTouchesOnlyOwnBytes) {
  time_t when = LocalTime(2003, 3, 5);
  // A foreign file and a temporary file a crashed session left behind.
  WriteFile(Band(1) + "notes.tmp", "keep me");
  WriteFile(Band(1) + "JQ030305.tmp", "stale copy\r\n.\r\n");
  WriteFile(Band(1) + "JQ030304.tmp", "older stale\r\n.\r\n");
  ArchiveCopies copies;
  ASSERT_TRUE(copies.Append(Band(1), Spool("a.msg", kMessageA), when));
  copies.Merge(true);
  EXPECT_EQ(ReadFile(Band(1) + "JQ030305.txt"), kMessageA);
  EXPECT_EQ(ReadFile(Band(1) + "JQ030305.tmp"), "stale copy\r\n.\r\n");
  EXPECT_EQ(ReadFile(Band(1) + "JQ030304.tmp"), "older stale\r\n.\r\n");
  EXPECT_EQ(ReadFile(Band(1) + "notes.tmp"), "keep me");
  EXPECT_FALSE(TWFile::exists((Band(1) + "JQ030304.txt").c_str()));

  ArchiveCopies second;
  ASSERT_TRUE(second.Append(Band(1), Spool("b.msg", kMessageB), when));
  second.Merge(false);
  EXPECT_EQ(ReadFile(Band(1) + "JQ030305.tmp"), "stale copy\r\n.\r\n");
  EXPECT_EQ(ReadFile(Band(1) + "JQ030305.txt"), kMessageA);
}

TEST_F(ArchiveTest, SharedFolderOfTwoBandsMergesEachCopyOnce) {
  time_t when = LocalTime(2003, 3, 5);
  std::string shared = env.data + "/archive/shared/";
  std::string sameFolder = env.data + "/archive/./shared//";
  ArchiveCopies copies;
  ASSERT_TRUE(copies.Append(shared, Spool("a.msg", kMessageA), when));
  ASSERT_TRUE(copies.Append(sameFolder, Spool("b.msg", kMessageB), when));
  EXPECT_EQ(copies.TempFiles().size(), 1u);
  copies.Merge(true);
  EXPECT_EQ(ReadFile(shared + "JQ030305.txt"), kMessageA + kMessageB);
  EXPECT_EQ(ListDir(shared), std::vector<std::string>{"JQ030305.txt"});
}

// The temporary file stays open from copy to copy; one removed with its
// folder meanwhile is made again, and copies into two folders in turn each
// go to their own.
TEST_F(ArchiveTest, CopiesFollowTheirFolderWhenItIsRemovedMeanwhile) {
  time_t when = LocalTime(2003, 3, 5);
  ArchiveCopies copies;
  ASSERT_TRUE(copies.Append(Band(2), Spool("a.msg", kMessageA), when));
  ASSERT_TRUE(copies.Append(Band(3), Spool("b.msg", kMessageB), when));
  std::filesystem::remove_all(Band(2));
  ASSERT_TRUE(copies.Append(Band(2), Spool("b.msg", kMessageB), when));
  ASSERT_TRUE(copies.Append(Band(3), Spool("a.msg", kMessageA), when));
  EXPECT_EQ(ReadFile(Band(2) + "JQ030305.tmp"), kMessageB);
  EXPECT_TRUE(copies.Secure());
  EXPECT_EQ(ReadFile(Band(2) + "JQ030305.txt"), kMessageB);
  EXPECT_EQ(ReadFile(Band(3) + "JQ030305.txt"), kMessageB + kMessageA);
  EXPECT_EQ(ListDir(Band(2)), std::vector<std::string>{"JQ030305.txt"});

  // The same with the folder of two bands spelt two ways.
  const std::string shared = env.data + "/archive/shared/", sameFolder = env.data + "/archive/./shared//";
  ArchiveCopies again;
  ASSERT_TRUE(again.Append(shared, Spool("a.msg", kMessageA), when));
  std::filesystem::remove_all(shared);
  ASSERT_TRUE(again.Append(sameFolder, Spool("b.msg", kMessageB), when));
  EXPECT_TRUE(again.Secure());
  EXPECT_EQ(ReadFile(shared + "JQ030305.txt"), kMessageB);
}

TEST_F(ArchiveTest, BinaryBytesSurvive) {
  const std::string odd("Subject: x\r\n\r\n\x1a stop?\rlone CR\0nul\r\n.\r\n", 38);
  ArchiveCopies copies;
  ASSERT_TRUE(copies.Append(Band(4), Spool("odd.msg", odd), LocalTime(2003, 3, 5)));
  copies.Merge(true);
  EXPECT_EQ(ReadFile(Band(4) + "JQ030305.txt"), odd);
}

TEST_F(ArchiveTest, SessionAcrossMidnightMakesTwoDayFiles) {
  ArchiveCopies copies;
  ASSERT_TRUE(copies.Append(Band(5), Spool("a.msg", kMessageA), LocalTime(2003, 3, 5, 23)));
  ASSERT_TRUE(copies.Append(Band(5), Spool("b.msg", kMessageB), LocalTime(2003, 3, 6, 0)));
  copies.Merge(true);
  EXPECT_EQ(ReadFile(Band(5) + "JQ030305.txt"), kMessageA);
  EXPECT_EQ(ReadFile(Band(5) + "JQ030306.txt"), kMessageB);
  EXPECT_EQ(ListDir(Band(5)).size(), 2u);
}

TEST_F(ArchiveTest, MissingSpoolFileIsLoggedAndLeavesNothing) {
  ArchiveCopies copies;
  EXPECT_FALSE(copies.Append(Band(2), env.data + "/missing.msg", LocalTime(2003, 3, 5)));
  copies.Merge(true);
  EXPECT_TRUE(ListDir(Band(2)).empty());
  EXPECT_NE(env.Log().find("Unable to open " + env.data + "/missing.msg"), std::string::npos);
}

TEST_F(ArchiveTest, EmptyFolderNeverBecomesTheRoot) {
  ArchiveCopies copies;
  EXPECT_FALSE(copies.Append("", Spool("a.msg", kMessageA), LocalTime(2003, 3, 5)));
  EXPECT_TRUE(copies.TempFiles().empty());
  RatingBands[0].archivePath.clear();
  TidyArchiveBand(0, LocalTime(2003, 3, 5));  // nothing to scan, nothing deleted
}

TEST_F(ArchiveTest, UnopenableDayFileIsLoggedAndTempDiscarded) {
  time_t when = LocalTime(2003, 3, 5);
  ArchiveCopies copies;
  ASSERT_TRUE(copies.Append(Band(2), Spool("a.msg", kMessageA), when));
  // A folder where the day file should be: it cannot be opened to append.
  ASSERT_EQ(mkdir((Band(2) + "JQ030305.txt").c_str(), 0700), 0);
  copies.Merge(true);
  EXPECT_NE(env.Log().find("Unable to merge archive!"), std::string::npos);
  EXPECT_FALSE(TWFile::exists((Band(2) + "JQ030305.tmp").c_str()));
}

TEST_F(ArchiveTest, SecureFlushesTheCopiesAndLetsTheTempGo) {
  time_t when = LocalTime(2003, 3, 5);
  WriteFile(Band(2) + "JQ030305.txt", "earlier\r\n.\r\n");
  WriteFile(Band(3) + "JQ030305.tmp", "stale copy\r\n.\r\n");
  ArchiveCopies copies;
  EXPECT_TRUE(copies.Secure());  // nothing to secure
  ASSERT_TRUE(copies.Append(Band(2), Spool("a.msg", kMessageA), when));
  ASSERT_TRUE(copies.Append(Band(3), Spool("b.msg", kMessageB), when));
  EXPECT_TRUE(copies.Secure());
  EXPECT_TRUE(copies.TempFiles().empty());
  EXPECT_EQ(ReadFile(Band(2) + "JQ030305.txt"), "earlier\r\n.\r\n" + kMessageA);
  EXPECT_EQ(ListDir(Band(2)), std::vector<std::string>{"JQ030305.txt"});
  // The older bytes of another collection stay where they were.
  EXPECT_EQ(ReadFile(Band(3) + "JQ030305.txt"), kMessageB);
  EXPECT_EQ(ReadFile(Band(3) + "JQ030305.tmp"), "stale copy\r\n.\r\n");
  // The end of the session finds nothing left to drop.
  copies.Merge(false);
  EXPECT_EQ(ReadFile(Band(2) + "JQ030305.txt"), "earlier\r\n.\r\n" + kMessageA);
  EXPECT_EQ(ReadFile(Band(3) + "JQ030305.txt"), kMessageB);
}

TEST_F(ArchiveTest, SecureWaitsForAViewerReplacingTheDayFileAndAppendsToTheNewOne) {
  time_t when = LocalTime(2003, 3, 5);
  const std::string day = Band(2) + "JQ030305.txt";
  WriteFile(day, "earlier\r\n.\r\n" + kMessageB);
  ArchiveCopies copies;
  ASSERT_TRUE(copies.Append(Band(2), Spool("a.msg", kMessageA), when));
  // The archive viewer deleting a message: it holds the day file's
  // writers' lock while it writes the file anew and renames it over.
  LockedDayFile viewer;
  ASSERT_EQ(viewer.Open(day, O_RDONLY, tw::FileLock::Exclusive), LockedDayFile::Result::Locked);
  auto secured = std::async(std::launch::async, [&] { return copies.Secure(); });
  EXPECT_EQ(secured.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  WriteFile(day + "_temp", kMessageB);
  ASSERT_EQ(::rename((day + "_temp").c_str(), day.c_str()), 0);
  viewer.Close();
  EXPECT_TRUE(secured.get());
  EXPECT_EQ(ReadFile(day), kMessageB + kMessageA);
}

TEST_F(ArchiveTest, SecureThatFailsKeepsTheTempForTheDiscard) {
  time_t when = LocalTime(2003, 3, 5);
  ArchiveCopies copies;
  const std::string a = Spool("a.msg", kMessageA);
  ASSERT_TRUE(copies.Append(Band(1), a, when));
  ASSERT_TRUE(copies.Append(Band(2), Spool("b.msg", kMessageB), when));
  // Band 2's day file cannot be opened to append: band 1's copy is
  // secured all the same, band 2's is not (the session names only the
  // first message archived).
  ASSERT_EQ(mkdir((Band(2) + "JQ030305.txt").c_str(), 0700), 0);
  EXPECT_FALSE(copies.Secure());
  EXPECT_EQ(copies.SecuredSpools(), std::vector<std::string>{a});
  EXPECT_NE(env.Log().find("Unable to merge archive!"), std::string::npos);
  EXPECT_EQ(ReadFile(Band(1) + "JQ030305.txt"), kMessageA);
  EXPECT_EQ(ReadFile(Band(2) + "JQ030305.tmp"), kMessageB);
  ASSERT_EQ(copies.TempFiles().size(), 1u);
  // A live collection's temporary file is not a leftover.
  DropArchiveLeftovers();
  EXPECT_EQ(ReadFile(Band(2) + "JQ030305.tmp"), kMessageB);
  copies.Merge(false);
  EXPECT_FALSE(TWFile::exists((Band(2) + "JQ030305.tmp").c_str()));
  EXPECT_EQ(ReadFile(Band(1) + "JQ030305.txt"), kMessageA);
}

// Temporary files left by a session that died are dropped at the next
// start: that session never sent QUIT, so the server keeps their messages
// for the next collection to archive (merged, they were archived twice).
// They were merged whole before.
TEST_F(ArchiveTest, LeftoversOfADeadSessionAreDropped) {
  struct Case {
    const char* what;
    std::string tmp;        // the leftover's bytes
    std::string dayBefore;  // the day file before ("" none)
  } cases[] = {
      {"two whole messages", kMessageA + kMessageB, "earlier\r\n.\r\n"},
      {"a cut last message", kMessageA + "Subject: cut\r\n\r\nhalf a bo", ""},
      {"nothing whole", "Subject: cut\r\n", "earlier\r\n.\r\n"},
      {"an empty leftover", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Band(4));
    tw::MakeFolders(Band(4));
    WriteFile(Band(4) + "JQ030305.tmp", c.tmp);
    if (!c.dayBefore.empty()) WriteFile(Band(4) + "JQ030305.txt", c.dayBefore);
    DropArchiveLeftovers();
    EXPECT_FALSE(TWFile::exists((Band(4) + "JQ030305.tmp").c_str()));
    if (c.dayBefore.empty())
      EXPECT_FALSE(TWFile::exists((Band(4) + "JQ030305.txt").c_str()));
    else
      EXPECT_EQ(ReadFile(Band(4) + "JQ030305.txt"), c.dayBefore);
  }
}

TEST_F(ArchiveTest, LeftoverDropLeavesOtherFilesAndSharedFoldersOnce) {
  // Bands 1 and 2 share a folder: it is walked once.
  RatingBands[1].archivePath = env.data + "/archive/./rating1//";
  WriteFile(Band(1) + "JQ030304.tmp", kMessageA);
  WriteFile(Band(1) + "JQ030305.tmp", kMessageB);
  WriteFile(Band(1) + "JQ030305.txt", kMessageA);
  WriteFile(Band(1) + "notes.tmp", "keep me");
  WriteFile(Band(1) + "jq030306.tmp", "not a name this program writes");
  DropArchiveLeftovers();
  EXPECT_EQ(ListDir(Band(1)), (std::vector<std::string>{"JQ030305.txt", "jq030306.tmp", "notes.tmp"}));
  EXPECT_EQ(ReadFile(Band(1) + "JQ030305.txt"), kMessageA);
  const std::string log = env.Log();
  EXPECT_NE(log.find("Dropped " + std::to_string(kMessageB.size()) + " bytes of archive copies left in"),
            std::string::npos);
  const std::string dropped = "JQ030305.tmp: the server keeps their messages";
  EXPECT_EQ(log.find(dropped), log.rfind(dropped)) << "a shared folder walked twice";
}

// A leftover another process still holds (a collection of another program
// instance writing it) stays; it was a merge that failed before.
TEST_F(ArchiveTest, LeftoverHeldByAnotherWriterStays) {
  WriteFile(Band(5) + "JQ030305.tmp", kMessageA);
  {
    tw::UniqueFd held(::open((Band(5) + "JQ030305.tmp").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    tw::FileLock lock;
    ASSERT_TRUE(lock.Acquire(held.get(), tw::FileLock::Exclusive, 1, 0));
    DropArchiveLeftovers();
    EXPECT_EQ(ReadFile(Band(5) + "JQ030305.tmp"), kMessageA);
  }
  DropArchiveLeftovers();
  EXPECT_TRUE(ListDir(Band(5)).empty());
}

// A link or FIFO planted under a day file's name is never written
// through, neither by a collection's merge nor when a dead session's
// leftovers are dropped: the merge fails as for any day file that cannot
// be opened.
TEST_F(ArchiveTest, PlantedLinksAndFifosAsDayFilesAreNeverFollowed) {
  enum class Planted { LinkToFile, LinkToNothing, Fifo };
  enum class Merge { Collection, Leftover };
  struct Case {
    const char* what;
    Planted planted;
    Merge merge;
  } cases[] = {
      {"link to a file, collection", Planted::LinkToFile, Merge::Collection},
      {"link to no file yet, collection", Planted::LinkToNothing, Merge::Collection},
      {"FIFO, collection", Planted::Fifo, Merge::Collection},
      {"link to a file, leftover", Planted::LinkToFile, Merge::Leftover},
      {"link to no file yet, leftover", Planted::LinkToNothing, Merge::Leftover},
      {"FIFO, leftover", Planted::Fifo, Merge::Leftover},
  };
  hmtest::TempDir elsewhere;
  const std::string victim = elsewhere / "victim";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Band(2));
    tw::MakeFolders(Band(2));
    std::filesystem::remove(victim);
    const std::string day = Band(2) + "JQ030305.txt";
    if (c.planted == Planted::LinkToFile) WriteFile(victim, "theirs\n");
    if (c.planted == Planted::Fifo)
      ASSERT_EQ(::mkfifo(day.c_str(), 0600), 0);
    else
      ASSERT_EQ(::symlink(victim.c_str(), day.c_str()), 0);
    size_t logBefore = env.Log().size();
    auto merged = std::async(std::launch::async, [&] {
      if (c.merge == Merge::Collection) {
        ArchiveCopies copies;
        if (!copies.Append(Band(2), Spool("a.msg", kMessageA), LocalTime(2003, 3, 5))) return false;
        copies.Merge(true);
      } else {
        WriteFile(Band(2) + "JQ030305.tmp", kMessageA);
        DropArchiveLeftovers();
      }
      return true;
    });
    ASSERT_EQ(merged.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the open waited";
    EXPECT_TRUE(merged.get());
    // A leftover is dropped: its day file is never opened.
    EXPECT_EQ(env.Log().find("Unable to merge archive!", logBefore) != std::string::npos,
              c.merge == Merge::Collection);
    if (c.planted == Planted::LinkToFile)
      EXPECT_EQ(ReadFile(victim), "theirs\n");
    else
      EXPECT_FALSE(std::filesystem::exists(victim));
    EXPECT_EQ(std::filesystem::is_symlink(day), c.planted != Planted::Fifo);
  }
}

// ---------------------------------------------------------------- tidy

TEST(DayFileNames, TidyParsesOnlySixDigitNames) {
  struct Case {
    const char* name;
    bool ok;
    int year, month, day;
  } cases[] = {
      {"jq030305.txt", true, 2003, 3, 5},  {"JQ990101.TXT", true, 1999, 1, 1},
      {"jq300101.txt", true, 2030, 1, 1},  {"jq490101.txt", true, 2049, 1, 1},
      {"jq500101.txt", true, 1950, 1, 1},  {"jqbackup.txt", false, 0, 0, 0},
      {"jq-1-1-1.txt", false, 0, 0, 0},    {"jq 30305.txt", false, 0, 0, 0},
      {"jq0303051.txt", false, 0, 0, 0},   {"jq030305.tmp", false, 0, 0, 0},
      {"jq030305.txt.bak", false, 0, 0, 0}, {"xq030305.txt", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int y = 0, m = 0, d = 0;
    EXPECT_EQ(ParseDayFileName(c.name, y, m, d), c.ok);
    if (c.ok) {
      EXPECT_EQ(y, c.year);
      EXPECT_EQ(m, c.month);
      EXPECT_EQ(d, c.day);
    }
  }
}

TEST_F(ArchiveTest, TidyDeletesFilesOlderThanTidyDays) {
  FilterConfig.tidyDays = 7;
  time_t now = LocalTime(2003, 3, 20, 9);
  for (const char* name : {"JQ030312.txt", "JQ030313.txt", "jqbackup.txt", "JQ030301.tmp", "jq-1-1-1.txt"})
    WriteFile(Band(1) + name, "x");
  TidyArchiveBand(0, now);
  EXPECT_EQ(ListDir(Band(1)), (std::vector<std::string>{"JQ030301.tmp", "JQ030313.txt", "jq-1-1-1.txt",
                                                       "jqbackup.txt"}));
  EXPECT_NE(env.Log().find("Deleted " + Band(1) + "JQ030312.txt"), std::string::npos);
}

TEST_F(ArchiveTest, TidyAgeIsCalendarDaysAcrossDaylightSaving) {
  ScopedTz berlin("Europe/Berlin");
  FilterConfig.tidyDays = 7;
  // 2003-03-30 02:00 the clocks went forward: 8 calendar days before
  // 2003-04-02 00:30 are fewer than 8 * 86400 seconds.
  WriteFile(Band(1) + "JQ030325.txt", "x");
  WriteFile(Band(1) + "JQ030326.txt", "x");
  TidyArchiveBand(0, LocalTime(2003, 4, 2, 0) + 30 * 60);
  EXPECT_EQ(ListDir(Band(1)), std::vector<std::string>{"JQ030326.txt"});
}

int StoredLastReportDay() {
  CRegistry key;
  int day = -100;
  if (key.OpenKey(regUser, "hmpro", "/", false)) {
    key.QueryValue("LastReportDay", day);
    key.CloseKey();
  }
  return day;
}

TEST_F(ArchiveTest, TidyRunsOncePerDay) {
  FilterConfig.tidy = true;
  FilterConfig.tidyDays = 7;
  FilterConfig.lastReportDay = -1;
  time_t now = LocalTime(2003, 3, 20, 9);
  WriteFile(Band(2) + "JQ030301.txt", "x");
  TidyArchives(now);
  EXPECT_TRUE(ListDir(Band(2)).empty());
  EXPECT_EQ(FilterConfig.lastReportDay, TWDateTime(now).dayOfYear());
  EXPECT_EQ(StoredLastReportDay(), TWDateTime(now).dayOfYear());

  // A second session of the same day does not tidy.
  WriteFile(Band(2) + "JQ030301.txt", "x");
  TidyArchives(now + 3600);
  EXPECT_EQ(ListDir(Band(2)), std::vector<std::string>{"JQ030301.txt"});
}

TEST_F(ArchiveTest, TidyOffRecordsTheDayOnly) {
  FilterConfig.tidy = false;
  FilterConfig.lastReportDay = -1;
  time_t now = LocalTime(2003, 3, 20, 9);
  WriteFile(Band(2) + "JQ030301.txt", "x");
  TidyArchives(now);
  EXPECT_EQ(ListDir(Band(2)), std::vector<std::string>{"JQ030301.txt"});
  EXPECT_EQ(StoredLastReportDay(), TWDateTime(now).dayOfYear());
}

}  // namespace

// A day file's rewrite left by an archive viewer that was killed goes at
// the next start; one whose day file is gone, or whose day file a writer
// holds, stays.
TEST_F(ArchiveTest, AViewersLeftRewriteGoesAtTheNextStart) {
  WriteFile(Band(3) + "JQ030305.txt", kMessageA + kMessageB);
  WriteFile(Band(3) + "JQ030305.txt_temp", kMessageA);
  WriteFile(Band(3) + "JQ030306.txt_temp", kMessageB);
  WriteFile(Band(3) + "JQ030307.txt", kMessageA);
  WriteFile(Band(3) + "JQ030307.txt_temp", kMessageB);
  LockedDayFile writer;
  ASSERT_EQ(writer.Open(Band(3) + "JQ030307.txt", O_RDONLY, tw::FileLock::Exclusive), LockedDayFile::Result::Locked);
  DropArchiveLeftovers();
  EXPECT_EQ(ListDir(Band(3)), (std::vector<std::string>{"JQ030305.txt", "JQ030306.txt_temp", "JQ030307.txt",
                                                       "JQ030307.txt_temp"}));
  EXPECT_EQ(ReadFile(Band(3) + "JQ030305.txt"), kMessageA + kMessageB);
  writer.Close();
  DropArchiveLeftovers();
  EXPECT_FALSE(TWFile::exists((Band(3) + "JQ030307.txt_temp").c_str()));
}
