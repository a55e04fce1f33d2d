// FindText: down and up, wrap at both ends, the occurrence right before
// the caret skipped upwards, not found, and where the view scrolls to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logfind.h"

namespace {

FindRows RowsOf(const std::vector<std::string>& lines) {
  return {lines.size(), [&lines](size_t row, std::string&) { return std::string_view(lines[row]); }};
}

}  // namespace

TEST(LogFind, Table) {
  const std::vector<std::string> lines = {"alpha error", "nothing", "ERROR twice Error", "last line"};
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
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto hit = FindText(RowsOf(lines), row.text, row.from, row.dir);
    ASSERT_EQ(hit.has_value(), row.found);
    if (!hit) continue;
    EXPECT_EQ(hit->row, row.row);
    EXPECT_EQ(hit->column, row.column);
    EXPECT_EQ(hit->length, std::string(row.text).size());
  }
  EXPECT_FALSE(FindText(RowsOf({}), "x", {0, 0}, FindDirection::Down));
  EXPECT_FALSE(FindText(RowsOf(lines), "", {0, 0}, FindDirection::Down));
  EXPECT_STREQ(kSearchNotFound, "Search string not found");
}

TEST(LogFind, ScrollTarget) {
  EXPECT_EQ(ScrollTopFor(5, 0, 20), 0u);      // shown: no scroll
  EXPECT_EQ(ScrollTopFor(100, 0, 20), 95u);   // a quarter page below the top
  EXPECT_EQ(ScrollTopFor(2, 50, 20), 0u);
  EXPECT_EQ(ScrollTopFor(19, 0, 20), 0u);
  EXPECT_EQ(ScrollTopFor(20, 0, 20), 15u);
}
