// MoveCaret: the caret keys of the log view.
#include "caretkeys.h"

#include <algorithm>

namespace {

// The column cut to the row's length; the first shown column moves until
// it is in sight.
void Clamp(ViewPlace& p, const ViewShape& s) {
  // Example: with row length 25, columns 20, hpos 30 and column 40, the column drops to 25 and
  // hpos to 25. With hpos 0 instead, hpos becomes 25 - 20 + 1 = 6, so the caret stands in the last
  // shown column.
  p.caret.column = std::min(p.caret.column, s.rowLength(p.caret.row));
  if (p.caret.column < p.hpos) p.hpos = p.caret.column;
  if (p.caret.column >= p.hpos + s.columns) p.hpos = p.caret.column - s.columns + 1;
}

// The largest top that still fills a page: 100 rows with a page of 30 give 70; fewer rows than a
// page give 0.
size_t LastTop(const ViewShape& s) { return s.rows > s.page ? s.rows - s.page : 0; }

void Down(ViewPlace& p, const ViewShape& s) {
  if (p.caret.row + 1 >= s.rows) return;
  // Moving off the last shown row scrolls by one row, unless the last page is already shown.
  if (p.caret.row + 1 == p.top + s.page && p.top < LastTop(s)) ++p.top;
  ++p.caret.row;
  Clamp(p, s);
}

}  // namespace

CaretMove MoveCaret(const ViewPlace& from, CaretKey key, bool ctrl, const ViewShape& s) {
  CaretMove m{from, false};
  ViewPlace& p = m.place;
  // An empty view leaves everything as it was, which also keeps last from wrapping below zero.
  if (s.rows == 0) return m;
  const size_t last = s.rows - 1;
  switch (key) {
    case CaretKey::Left:
      if (p.caret.column > 0) {
        if (p.caret.column == p.hpos) --p.hpos;
        --p.caret.column;
      } else if (p.caret.row > 0) {
        // At column 0, Left wraps to the end of the row above. Scrolling up to reach it turns Lock
        // off, as Up, Page Up and Ctrl+Home can; Down, Page Down and End never do.
        if (p.caret.row == p.top) {
          m.unlock = true;
          --p.top;
        }
        --p.caret.row;
        p.caret.column = s.rowLength(p.caret.row);
        Clamp(p, s);
      }
      break;
    case CaretKey::Right:
      // At or past the row's end, Right wraps to column 0 of the next row through Down; on the
      // last row it does nothing.
      if (p.caret.column >= s.rowLength(p.caret.row)) {
        if (p.caret.row < last) {
          p.caret.column = 0;
          p.hpos = 0;
          Down(p, s);
        }
      } else if (p.caret.column < s.maxLength) {
        if (p.caret.column == p.hpos + s.columns - 1) ++p.hpos;
        ++p.caret.column;
      }
      break;
    case CaretKey::Up:
      if (p.caret.row > 0) {
        if (p.caret.row == p.top) {
          m.unlock = true;
          --p.top;
        }
        --p.caret.row;
        Clamp(p, s);
      }
      break;
    case CaretKey::Down: Down(p, s); break;
    case CaretKey::PageUp:
      if (p.caret.row > 0) {
        p.top -= std::min(s.page, p.top);
        // Page Up turns Lock off whenever the caret is not on the first row, even when top is
        // already 0. Example: page 20, top 5 and row 12 give top 0 and row 0.
        m.unlock = true;
        p.caret.row -= std::min(p.caret.row, s.page);
        Clamp(p, s);
      }
      break;
    case CaretKey::PageDown:
      if (p.caret.row < last) {
        // Example: 100 rows, page 30, top 60 and row 70 give top min(70, 90) = 70 and row 70 +
        // min(30, 29) = 99.
        p.top = std::min(LastTop(s), p.top + s.page);
        p.caret.row += std::min(s.page, last - p.caret.row);
        Clamp(p, s);
      }
      break;
    case CaretKey::Home:
      if (ctrl) {
        // Ctrl+Home turns Lock off only when top was not already 0; plain Home keeps the row.
        m.unlock = p.top != 0;
        p.top = 0;
        p.caret.row = 0;
      }
      p.caret.column = 0;
      p.hpos = 0;
      break;
    case CaretKey::End:
      if (ctrl) {
        p.top = LastTop(s);
        p.caret.row = last;
      }
      p.caret.column = s.rowLength(p.caret.row);
      Clamp(p, s);
      break;
  }
  return m;
}
