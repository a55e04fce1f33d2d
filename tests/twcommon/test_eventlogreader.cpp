// The event log's reader against its writer: lines written by CEventLog
// come apart into the fields they were written from, the level letter is
// found behind long source names, and the day files the writer makes are
// listed newest first with other files left out.
#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "eventlog.h"
#include "eventlogreader.h"
#include "testsupport.h"

namespace {

// The fake clock's current time; each test sets it before writing, and CEventLog takes both the
// stamp of a line and the day file it goes into from it.
time_t g_now = 0;
// Handed to CEventLog::SetClock in SetUp, so the writer sees whatever g_now holds at the moment it
// asks.
time_t FakeClock() { return g_now; }

// Builds a time_t from calendar fields read as UTC; timegm ignores TZ, and tm counts years from
// 1900 and months from 0, hence the subtractions, e.g. (2026, 12, 15, 9, 8, 7) becomes tm_year 126
// and tm_mon 11.
time_t UtcTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

// Keeps what follows the last '/'; with no slash rfind gives npos, npos + 1 wraps to 0, and the
// whole string comes back.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

class EventLogReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TZ is set to UTC and tzset called so that local-time conversions in the process agree with
    // the UTC times UtcTime builds.
    setenv("TZ", "UTC", 1);
    tzset();
    // Every bit of the mask is set so that each level in the tables below, trace and debug
    // included, is written.
    CEventLog::SetLogging(0xffff);
    // The clock is installed before Initialize, so nothing the writer does at start-up reads the
    // real time.
    CEventLog::SetClock(FakeClock);
    // "hmpro" is the name read back for a line logged with no source, and "hm" is the prefix the
    // day-file test lists by.
    CEventLog::Initialize(dir.path().c_str(), "hmpro", "hm");
  }
  void TearDown() override {
    // Undone in reverse order of SetUp, leaving the clock and the default mask for tests that run
    // afterwards.
    CEventLog::Uninitialize();
    CEventLog::SetClock(nullptr);
    CEventLog::SetLogging(kLogMaskDefault);
  }
  // A fresh folder for each test, so day files of one test never show up in another.
  hmtest::TempDir dir;
};

TEST_F(EventLogReaderTest, LinesComeApartIntoWhatWasWritten) {
  struct Row {
    const char* source;  // null: the application name
    unsigned short level;
    const char* message;
    // What the parser must return as the source; it differs from source only where source is null.
    const char* sourceRead;
    char letter;
  };
  const Row rows[] = {
      {"session", LOG_INFO, "hello 42", "session", 'I'},
      {"Filter", LOG_WARNING, "a warning", "Filter", 'W'},
      {"Acceptor", LOG_ERROR, "exactly eight", "Acceptor", 'E'},
      {nullptr, LOG_SCRIPT, "from a rule", "hmpro", '~'},
      {"VirusScanner", LOG_ERROR, "a name of 12 pushes the letter right", "VirusScanner", 'E'},
      {"s", LOG_TRACE_CLIENT, ">c +OK ready", "s", '*'},
      {"session", LOG_BANG, "system", "session", '!'},
      {"session", LOG_DEBUG, "", "session", 'D'},
      {"session", LOG_INFO, "text with %s and  two  blanks", "session", 'I'},
      {"session", LOG_INFO, "E not a letter column", "session", 'I'},
  };
  // One fixed moment, so every line lands in the same day file and every parsed time must be
  // 09:08:07.
  g_now = UtcTime(2026, 12, 15, 9, 8, 7);
  // The logger is a temporary per row; a null source makes the line carry the application name, as
  // the row with "hmpro" expects.
  for (const Row& row : rows) ASSERT_TRUE(CEventLog(row.source).LogText(row.level, row.message));
  auto lines = hmtest::ReadLines(CEventLog::FileNameFor(g_now));
  // One line per row: no message may span lines, and the empty message still yields a line of its
  // own.
  ASSERT_EQ(lines.size(), std::size(rows));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // The parser is given the line with a newline put back, while EventLevelLetter below gets it
    // bare, so both forms are covered.
    const std::string line = lines[i] + "\n";
    tw::EventLogLine parsed;
    ASSERT_TRUE(tw::ParseEventLogLine(line, parsed));
    EXPECT_EQ(parsed.source, rows[i].sourceRead);
    EXPECT_EQ(parsed.letter, rows[i].letter);
    EXPECT_EQ(tw::EventLevelLetter(lines[i]), rows[i].letter);
    EXPECT_EQ(parsed.hour, 9);
    EXPECT_EQ(parsed.minute, 8);
    EXPECT_EQ(parsed.second, 7);
    // Compared byte for byte, so "%s" and the doubled blanks must come back unchanged rather than
    // formatted or squeezed.
    EXPECT_EQ(parsed.message, rows[i].message);
  }
}

// Parsing and finding the letter are judged apart: rows with a bad time or thread fail to parse
// yet still yield their letter.
TEST(EventLogReader, LinesNotOfTheLayout) {
  struct Row {
    const char* line;
    bool parses;
    char letter;
  };
  const std::string noBlank(300, 'x');  // outlives the table that points into it
  const Row rows[] = {
      {"", false, 0},
      {"\r\n", false, 0},
      {"session  I", false, 0},                              // cut after the letter
      {"session  I 12:00:00 0000001a", false, 'I'},          // no blank after the thread
      {"session  I 12:00:00 0000001a ", true, 'I'},          // empty message
      {"session  I 1x:00:00 0000001a text", false, 'I'},     // bad time
      {"session  I 12:00:00 zzzzzzzz text", false, 'I'},     // bad thread
      {"plain text without a layout", false, 0},
      {"session  IW 12:00:00 0000001a x", false, 0},         // two-letter field
      {noBlank.c_str(), false, 0},                           // no blank at all
      {"session\0 I 12:00:00 0000001a nul", false, 0},       // a NUL ends the C text
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    tw::EventLogLine parsed;
    // row.line is a C string here, so the row with an embedded NUL is seen only up to "session".
    EXPECT_EQ(tw::ParseEventLogLine(row.line, parsed), row.parses);
    EXPECT_EQ(tw::EventLevelLetter(row.line), row.letter);
  }
  // NUL bytes inside a line are text like any other.
  std::string nul("session  W 12:00:00 0000001a a\0b", 32);
  // The length 32 counts through the NUL, so the string holds all of "a\0b" and the parser must
  // not stop at the NUL.
  tw::EventLogLine parsed;
  ASSERT_TRUE(tw::ParseEventLogLine(nul, parsed));
  EXPECT_EQ(parsed.message, std::string_view("a\0b", 3));
  // A line of 1 MB.
  std::string longLine = "session  E 12:00:00 0000001a " + std::string(1 << 20, 'y') + "\r\n";
  // The CR LF at the end is not part of the message: its size must be exactly 1 << 20, i.e.
  // 1,048,576 bytes of 'y'.
  ASSERT_TRUE(tw::ParseEventLogLine(longLine, parsed));
  EXPECT_EQ(parsed.letter, 'E');
  EXPECT_EQ(parsed.message.size(), 1u << 20);
}

// Five letters have kinds of their own; lower-case 'i', the script letter '~', 'D' and NUL all
// fall to Other.
TEST(EventLogReader, KindsOfLetters) {
  EXPECT_EQ(tw::EventKindOf('I'), tw::EventKind::Information);
  EXPECT_EQ(tw::EventKindOf('W'), tw::EventKind::Warning);
  EXPECT_EQ(tw::EventKindOf('E'), tw::EventKind::Error);
  EXPECT_EQ(tw::EventKindOf('*'), tw::EventKind::Traces);
  EXPECT_EQ(tw::EventKindOf('!'), tw::EventKind::System);
  for (char c : {'S', '<', '>', 'D', '~', 'i', '\0'}) EXPECT_EQ(tw::EventKindOf(c), tw::EventKind::Other) << c;
}

TEST_F(EventLogReaderTest, DayFilesOfTheWriterAreListedNewestFirst) {
  // Four moments in four different years, written out of date order; 1999-12-31 and 2003 check
  // that two-digit years come back in the right century.
  const time_t days[] = {UtcTime(2003, 12, 5, 10, 0, 0), UtcTime(1999, 12, 31, 23, 59, 59),
                         UtcTime(2026, 1, 1, 0, 0, 1), UtcTime(2026, 12, 15, 12, 0, 0)};
  for (time_t when : days) {
    g_now = when;
    ASSERT_TRUE(CEventLog("session").LogText(LOG_INFO, "a line"));
  }
  std::vector<tw::EventLogDay> listed;
  // "hm" is the prefix given to Initialize, so all four files the writer made qualify.
  ASSERT_EQ(tw::ListEventLogDays(dir.path(), "hm", listed), tw::DayListing::Listed);
  ASSERT_EQ(listed.size(), 4u);
  const tw::LogDate expected[] = {{2026, 12, 15}, {2026, 1, 1}, {2003, 12, 5}, {1999, 12, 31}};
  // Maps each listed position back to the moment written, e.g. the first listed, 2026-12-15, is
  // days[3].
  const time_t order[] = {days[3], days[2], days[0], days[1]};
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].date, expected[i]) << i;
    EXPECT_EQ(listed[i].fileName, BaseName(CEventLog::FileNameFor(order[i])));
    // Rebuilding the name from prefix and date must give the listed name back, a round trip
    // through both functions.
    EXPECT_EQ(tw::EventLogFileName("hm", listed[i].date), listed[i].fileName);
    // Each file holds one written line, so none can be empty.
    EXPECT_GT(listed[i].size, 0u);
  }
}

// Day names are prefix, six digits yy mm dd, then ".log" in any case; per these rows years 50 to
// 99 read as 1950 to 1999 and 00 to 49 as 2000 to 2049, and dates are checked for real days, so
// 2024-02-29 passes and 2023-02-29 fails.
TEST(EventLogReader, DayFileNames) {
  struct Row {
    const char* name;
    bool day;
    tw::LogDate date;
  };
  const Row rows[] = {
      {"hm031205.log", true, {2003, 12, 5}},
      {"HM991231.LOG", true, {1999, 12, 31}},
      {"hm491231.log", true, {2049, 12, 31}},
      {"hm500101.log", true, {1950, 1, 1}},
      {"hm240229.log", true, {2024, 2, 29}},
      {"hm230229.log", false, {}},   // no such day
      {"hm031305.log", false, {}},   // month 13
      {"hm031200.log", false, {}},   // day 0
      {"hmnotes.log", false, {}},
      {"hm03125.log", false, {}},    // five digits
      {"hm0312051.log", false, {}},  // seven digits
      {"hm-1-1-1.log", false, {}},
      {"tw031205.log", false, {}},   // another prefix
      {"hm031205.log.bak", false, {}},
      {"hm031205.txt", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tw::LogDate date;
    EXPECT_EQ(tw::ParseEventLogFileName(row.name, "hm", date), row.day);
    // The date is checked only when the name is accepted; a rejected name leaves nothing the test
    // relies on.
    if (row.day) {
      EXPECT_EQ(date, row.date);
    }
  }
  tw::LogDate date;
  // Case is ignored on the prefix too: an upper-case name matches a lower-case prefix.
  EXPECT_TRUE(tw::ParseEventLogFileName("TW031205.LOG", "tw", date));
  EXPECT_EQ(tw::EventLogFileName("tw", {2003, 12, 5}), "tw031205.log");
}

// A missing path and a path to a plain file both give FolderMissing, and the output list stays
// empty.
TEST(EventLogReader, FoldersOfEveryKind) {
  hmtest::TempDir dir;
  std::vector<tw::EventLogDay> days;
  EXPECT_EQ(tw::ListEventLogDays(dir / "missing", "hm", days), tw::DayListing::FolderMissing);
  EXPECT_TRUE(days.empty());
  hmtest::WriteFile(dir / "file", "x");
  EXPECT_EQ(tw::ListEventLogDays(dir / "file", "hm", days), tw::DayListing::FolderMissing);

  // Other files, a folder with a day's name, and two spellings of a day.
  hmtest::WriteFile(dir / "hmnotes.log", "x");
  hmtest::WriteFile(dir / "readme.txt", "x");
  hmtest::WriteFile(dir / "hm031205.log", "small");
  hmtest::WriteFile(dir / "HM031205.LOG", "the larger one");
  // A folder named like a day file must not be listed as a day.
  ASSERT_EQ(::mkdir((dir / "hm031206.log").c_str(), 0700), 0);
  ASSERT_EQ(tw::ListEventLogDays(dir.path(), "hm", days), tw::DayListing::Listed);
  // The two spellings of 2003-12-05 count once; the test expects the 14-byte "the larger one" to
  // be kept over the 5-byte "small".
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].fileName, "HM031205.LOG");
  EXPECT_EQ(days[0].size, 14u);
}

TEST(EventLogReader, TenThousandFiles) {
  hmtest::TempDir dir;
  // 10,000 files, of which the day files of 2000 to 2027 (no two alike).
  int dayFiles = 0;
  // Every third i is a day file: with k = i / 3, year k % 28, month k / 28 % 12 + 1 and day k /
  // 336 % 28 + 1; k stays below 3334, so k / 336 is at most 9 and each k gives its own date, e.g.
  // i = 3 gives "hm010101.log", 2001-01-01.
  for (int i = 0; i < 10000; ++i) {
    std::string name;
    if (i % 3 == 0) {
      // Days stop at 28 so each date is valid in every month; years 00 to 27 read as 2000 to 2027.
      int year = i / 3 % 28, month = i / 3 / 28 % 12 + 1, day = i / 3 / 336 % 28 + 1;
      char buf[32];
      std::snprintf(buf, sizeof buf, "hm%02d%02d%02d.log", year, month, day);
      name = buf;
      ++dayFiles;
    } else {
      name = "other" + std::to_string(i) + ".log";
    }
    hmtest::WriteFile(dir / name, "");
  }
  std::vector<tw::EventLogDay> days;
  ASSERT_EQ(tw::ListEventLogDays(dir.path(), "hm", days), tw::DayListing::Listed);
  // All 3334 day files are listed and the 6666 "other" files left out.
  EXPECT_EQ(static_cast<int>(days.size()), dayFiles);
  // Strictly decreasing dates, which also shows no date is listed twice.
  for (size_t i = 1; i < days.size(); ++i) EXPECT_GT(days[i - 1].date, days[i].date);
}

}  // namespace
