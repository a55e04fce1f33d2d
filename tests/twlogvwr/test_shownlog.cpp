// ShownLog: rows with and without a filter, Lock for "Today", appended
// lines taken in as they come (through the filter), and a file cut short
// or replaced while shown never mixed with the old one.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "shownlog.h"
#include "testsupport.h"

namespace {

// Checks that ShownLog opens a day file under a label and an EventFilter, then follows changes on
// disk only when Tick is called, each Tick reporting a LogChange kind and how many rows it added.
// The tests change the file between Ticks by appending, renaming another file over it or cutting
// it. They read the rows back and compare them with the file. Lock can be turned on only while the
// label starts with "Today", and Relabel moves Lock along with the label.
void Append(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// Each row is copied into the vector before the next call reuses the one scratch buffer.
std::vector<std::string> Rows(const ShownLog& log) {
  std::vector<std::string> out;
  std::string buf;
  for (size_t r = 0; r < log.RowCount(); ++r) out.emplace_back(log.Row(r, buf));
  return out;
}

// A line head is the source padded to eight characters, the type letter, a time and a hex field;
// only the E lines pass a TypeFlag::Error filter.
const std::string kI = "session  I 12:00:00 0000001a ";
const std::string kE = "session  E 12:00:00 0000001a ";

}  // namespace

TEST(ShownLog, LockFollowsToday) {
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "hm.log", kI + "a\r\n");
  ShownLog log;
  EXPECT_EQ(log.Open(dir / "hm.log", "Today (1K)", EventFilter()), TailState::Shown);
  EXPECT_TRUE(log.lockEnabled());
  EXPECT_TRUE(log.locked());
  log.SetLocked(false);
  EXPECT_FALSE(log.locked());
  EXPECT_EQ(log.Open(dir / "hm.log", "Yesterday (1K)", EventFilter()), TailState::Shown);
  EXPECT_FALSE(log.lockEnabled());
  // With a label that is not "Today", SetLocked(true) leaves the log unlocked.
  log.SetLocked(true);
  EXPECT_FALSE(log.locked());
  EXPECT_EQ(log.Open("", "<no log>", EventFilter()), TailState::NoFile);
  // A missing file gives CannotOpen and leaves no rows from the previous open.
  EXPECT_EQ(log.Open(dir / "gone.log", "Today", EventFilter()), TailState::CannotOpen);
  EXPECT_EQ(log.RowCount(), 0u);
}

// Past midnight the shown day is "Yesterday": the label (the caption's
// part) follows, and Lock goes with "Today"; the rows stay.
TEST(ShownLog, RelabelledAtMidnight) {
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "hm.log", kI + "a\r\n");
  ShownLog log;
  ASSERT_EQ(log.Open(dir / "hm.log", "Today (1K)", EventFilter()), TailState::Shown);
  log.SetLocked(false);
  log.Relabel("Yesterday (1K)");
  EXPECT_EQ(log.label(), "Yesterday (1K)");
  EXPECT_FALSE(log.lockEnabled());
  log.SetLocked(true);
  EXPECT_FALSE(log.locked());
  EXPECT_EQ(log.RowCount(), 1u);
  log.Relabel("Today (2K)");
  EXPECT_TRUE(log.lockEnabled());
}

TEST(ShownLog, AppendedLinesPassTheFilterAsTheyCome) {
  hmtest::TempDir dir;
  std::string path = dir / "hm.log";
  hmtest::WriteFile(path, kI + "one\r\n" + kE + "two\r\n");
  ShownLog log;
  ASSERT_EQ(log.Open(path, "Today", EventFilter(kAllTypeFlags, "")), TailState::Shown);
  EXPECT_EQ(log.RowCount(), 2u);
  log.SetFilter(EventFilter(static_cast<unsigned>(TypeFlag::Error), ""));
  EXPECT_EQ(Rows(log), (std::vector<std::string>{kE + "two"}));
  // Only "four" passes the error filter; "part" has no "\r\n", so it stays unread until a later
  // Tick finds the rest.
  Append(path, kI + "three\r\n" + kE + "four\r\n" + kE + "part");
  TickResult t = log.Tick();
  EXPECT_EQ(t.change, LogChange::Grew);
  EXPECT_EQ(t.newRows, 1u);
  EXPECT_EQ(Rows(log), (std::vector<std::string>{kE + "two", kE + "four"}));
  // Lines count from zero in the file: one=0, two=1, three=2, four=3.
  EXPECT_EQ(log.LineOfRow(1), 3u);
  Append(path, "ial\r\n");
  EXPECT_EQ(log.Tick().newRows, 1u);
  EXPECT_EQ(Rows(log).back(), kE + "partial");
  EXPECT_EQ(log.Tick().change, LogChange::None);
}

TEST(ShownLog, CutShortOrReplacedStartsOver) {
  hmtest::TempDir dir;
  std::string path = dir / "hm.log";
  hmtest::WriteFile(path, kI + "old 1\r\n" + kI + "old 2\r\n");
  ShownLog log;
  ASSERT_EQ(log.Open(path, "Today", EventFilter(kAllTypeFlags, "old")), TailState::Shown);
  EXPECT_EQ(log.RowCount(), 2u);
  hmtest::WriteFile(dir / "new", kI + "new old 1\r\n");
  // The rename puts a different file at the path, so the old rows are dropped rather than kept.
  ASSERT_EQ(std::rename((dir / "new").c_str(), path.c_str()), 0);
  TickResult t = log.Tick();
  EXPECT_EQ(t.change, LogChange::Replaced);
  EXPECT_EQ(Rows(log), (std::vector<std::string>{kI + "new old 1"}));
  // Writing an empty file cuts it in place, so the same file is now shorter.
  hmtest::WriteFile(path, "");  // cut in place
  EXPECT_EQ(log.Tick().change, LogChange::Truncated);
  EXPECT_EQ(log.RowCount(), 0u);
}

TEST(ShownLog, TodayOpensOnItsLastLinesAndTakesInTheRest) {
  hmtest::TempDir dir;
  std::string path = dir / "hm.log";
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += (i % 10 == 0 ? kE : kI) + "line " + std::to_string(i) + "\r\n";
  hmtest::WriteFile(path, bytes);
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "errors only" : "all lines");
    ShownLog log;
    log.SetFirstLines(50);
    EventFilter filter(filtered ? static_cast<unsigned>(TypeFlag::Error) : kAllTypeFlags, "");
    ASSERT_EQ(log.Open(path, "Today", filter), TailState::Shown);
    EXPECT_FALSE(log.complete());
    EXPECT_EQ(log.RowCount(), filtered ? 5u : 50u);
    EXPECT_EQ(Rows(log).back(), (filtered ? kE + "line 990" : kI + "line 999"));
    log.WaitComplete();
    TickResult t = log.Tick();
    EXPECT_EQ(t.change, LogChange::Indexed);
    // The rest is indexed in the background; Tick then adds it in front: 1000-50=950 rows, or
    // 100-5=95 errors.
    EXPECT_EQ(t.prependedRows, filtered ? 95u : 950u);
    EXPECT_EQ(t.newRows, 0u);
    EXPECT_TRUE(log.complete());
    ASSERT_EQ(log.RowCount(), filtered ? 100u : 1000u);
    EXPECT_EQ(Rows(log).front(), kE + "line 0");
    EXPECT_EQ(log.LineOfRow(log.RowCount() - 1), filtered ? 990u : 999u);
  }
  // Another day opens on its start.
  ShownLog log;
  log.SetFirstLines(50);
  ASSERT_EQ(log.Open(path, "Yesterday", EventFilter()), TailState::Shown);
  EXPECT_TRUE(log.complete());  // a small file is indexed whole at once
  EXPECT_EQ(log.RowCount(), 1000u);
}
