// SearchLog over a real day file: down and up, wrap at both ends, the
// occurrence right before the caret skipped upwards, not found; a text far
// into a long line, lines the filter hides, a text over a line end,
// Cancel; and where the view scrolls to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logsearch.h"
#include "shownlogfile.h"
#include "testsupport.h"

namespace {

// The lines as a day file, shown through filter.
struct Shown : ShownLogFile {
  using ShownLogFile::ShownLogFile;
  SearchResult Find(const std::string& text, TextPosition from, FindDirection dir) {
    WorkProgress progress;
    return SearchLog(log, text, from, dir, progress);
  }
};

}  // namespace

TEST(LogFind, Table) {
  Shown shown({"alpha error", "nothing", "ERROR twice Error", "last line"});
  struct Row {
    const char* what;
    const char* text;
    TextPosition from;
    FindDirection dir;
    bool found;
    size_t row, column;
  };
  const Row rows[] = {
      {"down from the start", "error", {0, 0}, FindDirection::Down, true, 0, 6},
      {"down, same line later", "error", {2, 1}, FindDirection::Down, true, 2, 12},
      {"down, next line", "error", {0, 7}, FindDirection::Down, true, 2, 0},
      {"down wraps to row 0", "error", {2, 13}, FindDirection::Down, true, 0, 6},
      {"down, only occurrence found again", "last", {3, 1}, FindDirection::Down, true, 3, 0},
      {"up skips the occurrence ending at the caret", "error", {2, 17}, FindDirection::Up, true, 2, 0},
      {"up, from the end of a line", "error", {2, 0}, FindDirection::Up, true, 0, 6},
      {"up wraps to the last row", "error", {0, 5}, FindDirection::Up, true, 2, 12},
      {"case does not matter", "TWICE", {0, 0}, FindDirection::Down, true, 2, 6},
      {"not found", "absent", {1, 3}, FindDirection::Down, false, 0, 0},
      {"not found up", "absent", {1, 3}, FindDirection::Up, false, 0, 0},
      {"caret beyond the rows", "alpha", {99, 0}, FindDirection::Down, true, 0, 0},
      {"never over a line end", "nothing\r\nERROR", {0, 0}, FindDirection::Down, false, 0, 0},
      {"one byte", "y", {0, 0}, FindDirection::Down, false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SearchResult r = shown.Find(row.text, row.from, row.dir);
    ASSERT_EQ(r.end, row.found ? SearchEnd::Found : SearchEnd::NotFound);
    if (!row.found) continue;
    EXPECT_EQ(r.hit.row, row.row);
    EXPECT_EQ(r.hit.column, row.column);
    EXPECT_EQ(r.hit.length, std::string(row.text).size());
  }
  EXPECT_EQ(shown.Find("", {0, 0}, FindDirection::Down).end, SearchEnd::NotFound);
  Shown none(std::vector<std::string>{});
  EXPECT_EQ(none.Find("x", {0, 0}, FindDirection::Down).end, SearchEnd::NotFound);
  EXPECT_STREQ(kSearchNotFound, "Search string not found");
}

// A text 200 KB into a line of 300 KB (past what a row reads for showing)
// and one across the border of two read chunks are found, both ways.
TEST(LogFind, AnywhereInALongLineAndAcrossChunks) {
  std::string longLine(300 * 1024, 'x');
  longLine.replace(200 * 1024, 6, "needle");
  // "border" starts 3 bytes before the end of the first chunk read.
  std::string filler(LogFile::kReadChunk - 3 - (7 + longLine.size() + 2), 'y');
  Shown shown({"first", longLine, filler + "border", "last"});
  SearchResult down = shown.Find("NEEDLE", {0, 0}, FindDirection::Down);
  ASSERT_EQ(down.end, SearchEnd::Found);
  EXPECT_EQ(down.hit.row, 1u);
  EXPECT_EQ(down.hit.column, 200u * 1024);
  SearchResult up = shown.Find("needle", {3, 0}, FindDirection::Up);
  ASSERT_EQ(up.end, SearchEnd::Found);
  EXPECT_EQ(up.hit.row, 1u);
  EXPECT_EQ(up.hit.column, 200u * 1024);
  SearchResult border = shown.Find("border", {0, 0}, FindDirection::Down);
  ASSERT_EQ(border.end, SearchEnd::Found);
  EXPECT_EQ(border.hit.row, 2u);
  EXPECT_EQ(border.hit.column, filler.size());
  border = shown.Find("border", {3, 0}, FindDirection::Up);
  ASSERT_EQ(border.end, SearchEnd::Found);
  EXPECT_EQ(border.hit.column, filler.size());
}

// Through a filter: the rows are the shown ones, a hidden line's text is
// not found.
TEST(LogFind, OnlyTheRowsTheFilterShows) {
  const std::string i = "session  I 12:00:00 0000001a ", e = "session  E 12:00:00 0000001a ";
  Shown shown({i + "one key", e + "two", i + "three key", e + "four key"}, EventFilter(kAllTypeFlags, "key"));
  ASSERT_EQ(shown.log.RowCount(), 3u);
  SearchResult r = shown.Find("three", {0, 0}, FindDirection::Down);
  ASSERT_EQ(r.end, SearchEnd::Found);
  EXPECT_EQ(r.hit.row, 1u);
  EXPECT_EQ(shown.Find("two", {0, 0}, FindDirection::Down).end, SearchEnd::NotFound);
  r = shown.Find("four", {0, 0}, FindDirection::Up);
  ASSERT_EQ(r.end, SearchEnd::Found);
  EXPECT_EQ(r.hit.row, 2u);
}

TEST(LogFind, CancelEndsTheSearch) {
  Shown shown({"alpha", "beta"});
  WorkProgress progress;
  progress.cancel = true;
  EXPECT_EQ(SearchLog(shown.log, "beta", {0, 0}, FindDirection::Down, progress).end, SearchEnd::Cancelled);
}

TEST(LogFind, ScrollTarget) {
  EXPECT_EQ(ScrollTopFor(5, 0, 20), 0u);      // shown: no scroll
  EXPECT_EQ(ScrollTopFor(100, 0, 20), 95u);   // a quarter page below the top
  EXPECT_EQ(ScrollTopFor(2, 50, 20), 0u);
  EXPECT_EQ(ScrollTopFor(19, 0, 20), 0u);
  EXPECT_EQ(ScrollTopFor(20, 0, 20), 15u);
}
