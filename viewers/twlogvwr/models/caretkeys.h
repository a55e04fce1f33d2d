// The log view's caret keys: where Left, Right, Up, Down, Page Up, Page
// Down, Home and End (Ctrl changing Home and End) put the caret, the first
// shown row and the first shown column, and whether the key ends "Lock".
#pragma once

#include <cstddef>
#include <functional>

#include "logfind.h"

enum class CaretKey { Left, Right, Up, Down, PageUp, PageDown, Home, End };

// Where the caret stands and what the view shows.
struct ViewPlace {
  TextPosition caret;
  size_t top = 0;   // first shown row
  size_t hpos = 0;  // first shown column
  friend bool operator==(const ViewPlace&, const ViewPlace&) = default;
};

// What the view holds: its rows, a page of rows and of columns, each
// row's length (without its line end) and the longest.
struct ViewShape {
  size_t rows = 0;
  size_t page = 1;
  size_t columns = 1;
  size_t maxLength = 0;
  std::function<size_t(size_t row)> rowLength;
};

struct CaretMove {
  ViewPlace place;
  bool unlock = false;  // the key turns "Lock" off
};

// One press of a key (a repeated key comes as several presses).
CaretMove MoveCaret(const ViewPlace& from, CaretKey key, bool ctrl, const ViewShape& shape);
