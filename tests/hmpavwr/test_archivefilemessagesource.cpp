// ArchiveFileMessageSource: listing day files, reading a message through
// its "." line, deleting under the writers' lock (a merge at the same
// moment loses nothing), appending copies, and refusing to touch a message
// that is no longer where it was listed.
#include "archivefilemessagesource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <thread>

#include "dayfilelock.h"
#include "fsizelimit.h"
#include "messagetext.h"
#include "storedmessages.h"
#include "testsupport.h"

using namespace avwr;

using avwrtest::Joined;
using avwrtest::Stored;

namespace {

class ArchiveSource : public ::testing::Test {
 protected:
  std::string Path(const char* name = "jq030101.txt") { return dir / name; }
  std::unique_ptr<ListedMessage> Listed(ArchiveFileMessageSource& s, int i) {
    s.Exists();
    s.Open();
    return s.GetMessage(i);
  }
  hmtest::TempDir dir;
  const std::vector<std::string> m = {Stored("a@x", "one"), Stored("b@x", "two"), Stored("c@x", "three")};
};

// Appends a message the way the archive merge does: under the day file's
// writers' lock, to the file the path names once the lock is had.
bool MergeAppend(const std::string& path, const std::string& bytes, int holdMs = 0) {
  LockedDayFile f;
  if (f.Open(path, O_WRONLY | O_APPEND | O_CREAT, tw::FileLock::Exclusive) != LockedDayFile::Result::Locked)
    return false;
  if (holdMs) tw::SleepMs(holdMs);
  return tw::WriteAll(f.fd(), bytes.data(), bytes.size()) && ::fdatasync(f.fd()) == 0;
}

}  // namespace

TEST_F(ArchiveSource, ListsEveryMessageWithItsValues) {
  hmtest::WriteFile(Path(), Joined(m));
  ArchiveFileMessageSource s(Path());
  EXPECT_TRUE(s.Exists());
  ASSERT_TRUE(s.Open());
  ASSERT_EQ(s.Count(), 3);
  auto second = s.GetMessage(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->from, "b@x");
  EXPECT_EQ(second->subject, "two");
  EXPECT_EQ(second->to, "me@example.org");
  EXPECT_EQ(second->date, 1041415200);
  EXPECT_EQ(second->offset, m[0].size());
  EXPECT_EQ(second->file, Path());
  EXPECT_FALSE(s.GetMessage(3));
}

TEST_F(ArchiveSource, AnEmptyFileHasNoMessages) {
  hmtest::WriteFile(Path(), "");
  ArchiveFileMessageSource s(Path());
  s.Open();
  EXPECT_EQ(s.Count(), 0);
}

TEST_F(ArchiveSource, ReadsAMessageThroughItsDotLineAndTheCutLastOneToTheEnd) {
  const std::string cut = "From: d@x\r\nSubject: cut\r\n\r\nhalf a bo";
  hmtest::WriteFile(Path(), m[0] + m[1] + cut);
  ArchiveFileMessageSource s(Path());
  std::string text;
  ASSERT_TRUE(ReadMessageText(s, *Listed(s, 1), text));
  EXPECT_EQ(text, m[1]);
  ASSERT_TRUE(ReadMessageText(s, *Listed(s, 2), text));
  EXPECT_EQ(text, cut);
}

TEST_F(ArchiveSource, DeleteFirstMiddleLastAndOnly) {
  struct Row {
    const char* what;
    std::vector<std::string> before;
    int index;
    std::string after;
  };
  const std::vector<Row> rows = {
      {"first", m, 0, m[1] + m[2]},
      {"middle", m, 1, m[0] + m[2]},
      {"last", m, 2, m[0] + m[1]},
      {"only (an empty file stays)", {m[0]}, 0, ""},
  };
  for (const Row& row : rows) {
    hmtest::WriteFile(Path(), Joined(row.before));
    ArchiveFileMessageSource s(Path());
    auto listed = Listed(s, row.index);
    ASSERT_TRUE(listed) << row.what;
    EXPECT_TRUE(s.Delete(*listed)) << row.what;
    EXPECT_EQ(hmtest::ReadFile(Path()), row.after) << row.what;
    EXPECT_FALSE(std::filesystem::exists(Path() + "_temp")) << row.what;
    // The listing follows without a new walk.
    EXPECT_EQ(s.Count(), static_cast<int>(row.before.size()) - 1) << row.what;
  }
}

TEST_F(ArchiveSource, DeletingThreeHighestFirstKeepsTheOthersPlaces) {
  std::vector<std::string> five = {m[0], m[1], m[2], Stored("d@x", "four"), Stored("e@x", "five")};
  hmtest::WriteFile(Path(), Joined(five));
  ArchiveFileMessageSource s(Path());
  s.Open();
  std::vector<std::unique_ptr<ListedMessage>> gone;
  for (int i : {1, 3, 4}) gone.push_back(s.GetMessage(i));
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) EXPECT_TRUE(s.Delete(**it));
  EXPECT_EQ(hmtest::ReadFile(Path()), five[0] + five[2]);
}

TEST_F(ArchiveSource, AFailedRewriteLeavesTheFileByteIdentical) {
  hmtest::WriteFile(Path(), Joined(m));
  const std::string before = hmtest::ReadFile(Path());
  ArchiveFileMessageSource s(Path());
  auto listed = Listed(s, 0);
  ASSERT_TRUE(listed);
  {
    avwrtest::FileSizeLimit limit(100);  // the new file cannot be written whole
    EXPECT_FALSE(s.Delete(*listed));
  }
  EXPECT_EQ(hmtest::ReadFile(Path()), before);
  EXPECT_FALSE(std::filesystem::exists(Path() + "_temp"));
}

TEST_F(ArchiveSource, AMessageNoLongerAtItsPlaceIsNeitherDeletedNorRead) {
  hmtest::WriteFile(Path(), Joined(m));
  ArchiveFileMessageSource s(Path());
  auto listed = Listed(s, 1);
  ASSERT_TRUE(listed);
  // Another program rewrites the file while it is shown: the first message
  // is gone, so the second one's place now holds the third.
  hmtest::WriteFile(Path(), m[0] + m[2]);
  std::string text;
  EXPECT_FALSE(ReadMessageText(s, *listed, text));
  EXPECT_FALSE(s.Delete(*listed));
  EXPECT_EQ(hmtest::ReadFile(Path()), m[0] + m[2]);
  // The change test sees it, and a new listing has the file as it is.
  EXPECT_TRUE(s.HasChanged());
  s.Open();
  EXPECT_EQ(s.Count(), 2);
}

TEST_F(ArchiveSource, DeleteWaitsForAMergeAndKeepsWhatItAppended) {
  hmtest::WriteFile(Path(), Joined(m));
  ArchiveFileMessageSource s(Path());
  auto listed = Listed(s, 0);
  ASSERT_TRUE(listed);
  const std::string appended = Stored("new@x", "merged");
  std::atomic<bool> locked{false};
  std::thread merge([&] {
    LockedDayFile f;
    ASSERT_EQ(f.Open(Path(), O_WRONLY | O_APPEND, tw::FileLock::Exclusive), LockedDayFile::Result::Locked);
    locked = true;
    tw::SleepMs(300);
    ASSERT_TRUE(tw::WriteAll(f.fd(), appended.data(), appended.size()));
  });
  while (!locked) tw::SleepMs(1);
  EXPECT_TRUE(s.Delete(*listed));
  merge.join();
  EXPECT_EQ(hmtest::ReadFile(Path()), m[1] + m[2] + appended);
}

TEST_F(ArchiveSource, AMergeWaitingWhileTheFileIsReplacedAppendsToTheNewFile) {
  hmtest::WriteFile(Path(), Joined(m));
  const std::string appended = Stored("new@x", "merged");
  // A delete in progress: the lock held, the file written anew and renamed
  // over the old one, while a merge waits for the lock.
  LockedDayFile deleting;
  ASSERT_EQ(deleting.Open(Path(), O_RDONLY, tw::FileLock::Exclusive), LockedDayFile::Result::Locked);
  std::atomic<bool> merged{false};
  std::thread merge([&] { merged = MergeAppend(Path(), appended); });
  tw::SleepMs(100);
  EXPECT_FALSE(merged);
  hmtest::WriteFile(Path() + "_temp", m[1] + m[2]);
  ASSERT_EQ(::rename((Path() + "_temp").c_str(), Path().c_str()), 0);
  deleting.Close();
  merge.join();
  EXPECT_TRUE(merged);
  EXPECT_EQ(hmtest::ReadFile(Path()), m[1] + m[2] + appended);
}

TEST_F(ArchiveSource, ManyDeletesAndMergesAtOnceLoseNothing) {
  std::vector<std::string> start;
  for (int i = 0; i < 40; ++i) start.push_back(Stored("old" + std::to_string(i) + "@x", "old"));
  hmtest::WriteFile(Path(), Joined(start));
  std::thread merge([&] {
    for (int i = 0; i < 40; ++i) MergeAppend(Path(), Stored("new" + std::to_string(i) + "@x", "new"));
  });
  int deleted = 0;
  ArchiveFileMessageSource s(Path());
  for (int round = 0; round < 60 && deleted < 20; ++round) {
    s.Open();
    for (int i = 0; i < s.Count(); ++i) {
      auto msg = s.GetMessage(i);
      if (msg && msg->subject == "old" && s.Delete(*msg)) {
        ++deleted;
        break;
      }
    }
  }
  merge.join();
  s.Open();
  int olds = 0, news = 0;
  for (int i = 0; i < s.Count(); ++i) {
    auto msg = s.GetMessage(i);
    ASSERT_TRUE(msg);
    (msg->subject == "old" ? olds : news)++;
  }
  EXPECT_EQ(news, 40);
  EXPECT_EQ(olds, 40 - deleted);
}

TEST_F(ArchiveSource, ABandListsEveryDayFileOfItsFolder) {
  hmtest::WriteFile(Path("jq030101.txt"), m[0] + m[1]);
  hmtest::WriteFile(Path("jq030102.txt"), m[2]);
  hmtest::WriteFile(Path("notes.txt"), m[2]);
  ArchiveFileMessageSource band(dir.path(), "jq*.txt");
  EXPECT_FALSE(band.CanReceive());
  band.Exists();
  band.Open();
  ASSERT_EQ(band.Count(), 3);
  EXPECT_EQ(band.GetMessage(2)->file, Path("jq030102.txt"));
  EXPECT_EQ(band.GetMessage(2)->offset, 0u);
  EXPECT_FALSE(band.HasChanged());
  hmtest::WriteFile(Path("jq030103.txt"), m[0]);
  EXPECT_TRUE(band.HasChanged());
  // A delete from a band's list removes it from its own day file.
  band.Open();
  EXPECT_TRUE(band.Delete(*band.GetMessage(1)));
  EXPECT_EQ(hmtest::ReadFile(Path("jq030101.txt")), m[0]);
}

TEST_F(ArchiveSource, TheChangeTest) {
  hmtest::WriteFile(Path(), m[0]);
  ArchiveFileMessageSource s(Path());
  EXPECT_TRUE(s.Exists());
  EXPECT_FALSE(s.HasChanged());
  MergeAppend(Path(), m[1]);
  EXPECT_TRUE(s.HasChanged());
  EXPECT_FALSE(s.HasChanged());
  ::unlink(Path().c_str());
  EXPECT_TRUE(s.HasChanged());  // a missing file counts as changed
}

namespace {

// A band's listing as sorted (file, subject) pairs, to compare a listing
// kept current piece by piece with a fresh one.
std::vector<std::pair<std::string, std::string>> Listing(ArchiveFileMessageSource& band) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < band.Count(); ++i)
    if (auto m = band.GetMessage(i)) out.emplace_back(m->file, m->subject);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST_F(ArchiveSource, ABandReadsAgainOnlyTheDayFilesThatChanged) {
  for (int d = 1; d <= 9; ++d) hmtest::WriteFile(Path(("jq03010" + std::to_string(d) + ".txt").c_str()), m[0] + m[1]);
  ArchiveFileMessageSource band(dir.path(), "jq*.txt");
  band.Exists();
  band.Open();
  EXPECT_EQ(band.filesRead(), 9u);
  EXPECT_EQ(band.Count(), 18);
  // Nothing happened: nothing to look at.
  EXPECT_FALSE(band.HasChanged());

  struct Case {
    const char* what;
    std::function<void()> change;
    bool changed;
    size_t filesRead;
  };
  const std::vector<Case> cases = {
      {"a merge appends to one day file", [&] { MergeAppend(Path("jq030104.txt"), m[2]); }, true, 1},
      {"a new day file", [&] { hmtest::WriteFile(Path("jq030110.txt"), m[2]); }, true, 1},
      {"a day file removed", [&] { ::unlink(Path("jq030102.txt").c_str()); }, true, 0},
      {"a delete rewrites a day file",
       [&] {
         auto listed = band.GetMessage(0);
         ASSERT_TRUE(listed);
         EXPECT_TRUE(band.Delete(*listed));
       },
       true, 1},
      {"a file of another name", [&] { hmtest::WriteFile(Path("notes.txt"), m[2]); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ(band.HasChanged(), c.changed);
    band.Exists();
    band.Open();
    EXPECT_EQ(band.filesRead(), c.filesRead);
    ArchiveFileMessageSource fresh(dir.path(), "jq*.txt");
    fresh.Exists();
    fresh.Open();
    EXPECT_EQ(Listing(band), Listing(fresh));
  }
  // Once the list turns to another source, the next listing reads all.
  band.Release();
  band.Exists();
  band.Open();
  EXPECT_EQ(band.filesRead(), 9u);
}
