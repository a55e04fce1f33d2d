// Find in the shown log: its message, its direction, where a hit is and
// where the view scrolls to show it (the search is SearchLog).
#pragma once

#include <cstddef>

inline constexpr const char* kSearchNotFound = "Search string not found";

enum class FindDirection { Down, Up };

struct TextPosition {
  size_t row = 0;
  size_t column = 0;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

struct FindHit {
  size_t row = 0;
  size_t column = 0;  // of the first character
  size_t length = 0;
};

// The first row to show so that row stands a quarter page below the top,
// when it is not among the shown rows [top, top + page); else top.
size_t ScrollTopFor(size_t row, size_t top, size_t page);
