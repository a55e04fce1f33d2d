// Find in the shown log: the next or previous occurrence of a text, without
// regard to case, going on past either end of the log to the other.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// The rows a search walks: their count and the text of one.
struct FindRows {
  size_t count = 0;
  std::function<std::string_view(size_t row, std::string& buf)> text;
};

// From the caret at `from`: down, the first occurrence at or after the
// column; up, the last that ends at least one character before it. Past
// the last row the search goes on at row 0, before row 0 at the last row;
// it ends at the row where it began. nullopt when the text is nowhere.
std::optional<FindHit> FindText(const FindRows& rows, const std::string& text, TextPosition from,
                                FindDirection direction);

// The first row to show so that row stands a quarter page below the top,
// when it is not among the shown rows [top, top + page); else top.
size_t ScrollTopFor(size_t row, size_t top, size_t page);
