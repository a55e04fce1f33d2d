// MoveCaret: the log view's key table, row by row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caretkeys.h"

namespace {

// 100 rows; row i is i % 10 characters long, but row 50, which is 30;
// a page of 10 rows and 8 columns.
ViewShape Shape() {
  // A page of 10 rows and 8 columns over 100 rows. This makes the last possible top 100 - 10 = 90,
  // which the page-down and Ctrl+End rows expect.
  ViewShape s;
  s.rows = 100;
  s.page = 10;
  s.columns = 8;
  s.maxLength = 30;
  // Row 50 is the only row wider than the 8 shown columns, and maxLength matches it. It is the row
  // every horizontal-scroll case uses: End there gives column 30 and hpos 30 - 8 + 1 = 23, so the
  // caret sits in the last shown column.
  s.rowLength = [](size_t row) { return row == 50 ? size_t{30} : row % 10; };
  return s;
}

// top is the first shown row and hpos the first shown column. Most rows leave hpos at 0.
ViewPlace At(size_t row, size_t column, size_t top, size_t hpos = 0) { return ViewPlace{{row, column}, top, hpos}; }

}  // namespace

// Each row starts from a place, presses one key with or without Ctrl, and names the place and
// unlock flag expected. In this table unlock is true in exactly the rows where top gets smaller;
// it stays false where top is unchanged, including Ctrl+Home from a top of 0.
TEST(CaretKeys, Table) {
  struct Row {
    const char* what;
    ViewPlace from;
    CaretKey key;
    bool ctrl;
    ViewPlace to;
    bool unlock;
  };
  // Worked cases: "up from the column beyond" goes from column 7 of row 7 to row 6, which is only
  // 6 long, so the column is cut to 6. "page up near the top" lands on row 0, whose length is 0,
  // so the column becomes 0 too. "page down near the end" stops at the last row, 99, with top held
  // at 90.
  const Row rows[] = {
      {"left within a row", At(5, 3, 0), CaretKey::Left, false, At(5, 2, 0), false},
      {"left at the first shown column scrolls left", At(50, 10, 45, 10), CaretKey::Left, false, At(50, 9, 45, 9), false},
      {"left at column 0 goes to the end of the row before", At(5, 0, 0), CaretKey::Left, false, At(4, 4, 0), false},
      {"left at column 0 of the first shown row scrolls up", At(15, 0, 15), CaretKey::Left, false, At(14, 4, 14), true},
      {"left at the very start stays", At(0, 0, 0), CaretKey::Left, false, At(0, 0, 0), false},
      {"right within a row", At(5, 2, 0), CaretKey::Right, false, At(5, 3, 0), false},
      {"right at the last shown column scrolls right", At(50, 7, 45, 0), CaretKey::Right, false, At(50, 8, 45, 1), false},
      {"right at a row's end goes to the next row's start", At(5, 5, 0), CaretKey::Right, false, At(6, 0, 0), false},
      {"right at the end of the last shown row scrolls down", At(9, 9, 0), CaretKey::Right, false, At(10, 0, 1), false},
      {"right at the end of the last row stays", At(99, 9, 90), CaretKey::Right, false, At(99, 9, 90), false},
      {"up, the column cut to the row", At(6, 5, 0), CaretKey::Up, false, At(5, 5, 0), false},
      {"up from the column beyond", At(7, 7, 0), CaretKey::Up, false, At(6, 6, 0), false},
      {"up at the first shown row scrolls and ends Lock", At(20, 0, 20), CaretKey::Up, false, At(19, 0, 19), true},
      {"up on row 0 stays", At(0, 0, 0), CaretKey::Up, false, At(0, 0, 0), false},
      {"down", At(5, 0, 0), CaretKey::Down, false, At(6, 0, 0), false},
      {"down at the last shown row scrolls", At(9, 0, 0), CaretKey::Down, false, At(10, 0, 1), false},
      {"down on the last row stays", At(99, 0, 90), CaretKey::Down, false, At(99, 0, 90), false},
      {"down onto a long row keeps the column in sight", At(49, 9, 45, 0), CaretKey::Down, false, At(50, 9, 45, 2), false},
      {"page up scrolls a page and ends Lock", At(35, 3, 30), CaretKey::PageUp, false, At(25, 3, 20), true},
      {"page up near the top", At(5, 3, 3), CaretKey::PageUp, false, At(0, 0, 0), true},
      {"page up on row 0 does nothing", At(0, 0, 0), CaretKey::PageUp, false, At(0, 0, 0), false},
      {"page down", At(35, 3, 30), CaretKey::PageDown, false, At(45, 3, 40), false},
      {"page down near the end", At(95, 3, 88), CaretKey::PageDown, false, At(99, 3, 90), false},
      {"home", At(50, 20, 45, 15), CaretKey::Home, false, At(50, 0, 45, 0), false},
      {"ctrl+home ends Lock", At(50, 20, 45, 15), CaretKey::Home, true, At(0, 0, 0, 0), true},
      {"ctrl+home at the top keeps Lock", At(5, 3, 0), CaretKey::Home, true, At(0, 0, 0, 0), false},
      {"end", At(50, 0, 45), CaretKey::End, false, At(50, 30, 45, 23), false},
      {"ctrl+end", At(5, 0, 0), CaretKey::End, true, At(99, 9, 90, 2), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Fields are compared one by one so that a failing row shows which of the five values differs.
    CaretMove m = MoveCaret(row.from, row.key, row.ctrl, Shape());
    EXPECT_EQ(m.place.caret.row, row.to.caret.row);
    EXPECT_EQ(m.place.caret.column, row.to.caret.column);
    EXPECT_EQ(m.place.top, row.to.top);
    EXPECT_EQ(m.place.hpos, row.to.hpos);
    EXPECT_EQ(m.unlock, row.unlock);
  }
}

TEST(CaretKeys, NothingShown) {
  ViewShape s = Shape();
  // With no rows every key, with Ctrl held so Home and End take their jumps, must leave a default
  // place unchanged and must not end Lock.
  s.rows = 0;
  for (CaretKey k : {CaretKey::Left, CaretKey::Right, CaretKey::Up, CaretKey::Down, CaretKey::PageUp,
                     CaretKey::PageDown, CaretKey::Home, CaretKey::End}) {
    CaretMove m = MoveCaret(ViewPlace{}, k, true, s);
    EXPECT_EQ(m.place, ViewPlace{});
    EXPECT_FALSE(m.unlock);
  }
}
