// FindText: the line-by-line search with wrap in both directions.
#include "logfind.h"

#include "eventfilter.h"

namespace {

std::string LowerCopy(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The last occurrence in line that ends at or before `limit`.
std::optional<size_t> LastBefore(std::string_view line, const std::string& lower, size_t limit) {
  std::optional<size_t> found;
  size_t pos = 0;
  while (true) {
    size_t hit = FindNoCase(line.substr(pos), lower);
    if (hit == std::string_view::npos) break;
    hit += pos;
    if (hit + lower.size() > limit) break;
    found = hit;
    pos = hit + 1;
  }
  return found;
}

}  // namespace

std::optional<FindHit> FindText(const FindRows& rows, const std::string& text, TextPosition from,
                                FindDirection direction) {
  if (text.empty() || rows.count == 0) return std::nullopt;
  const std::string lower = LowerCopy(text);
  std::string buf;
  size_t row = from.row < rows.count ? from.row : rows.count - 1;
  const size_t startRow = row;
  size_t column = from.column;
  bool fromEnd = false;  // upwards from the end of a row the search moved to
  bool wrapped = false;
  for (size_t steps = 0; steps <= rows.count + 1; ++steps) {
    std::string_view line = rows.text(row, buf);
    if (direction == FindDirection::Down) {
      if (column <= line.size()) {
        size_t hit = FindNoCase(line.substr(column), lower);
        if (hit != std::string_view::npos) return FindHit{row, column + hit, text.size()};
      }
    } else {
      size_t limit = fromEnd ? line.size() : (column == 0 ? 0 : column - 1);
      if (auto hit = LastBefore(line, lower, limit)) return FindHit{row, *hit, text.size()};
    }
    if (wrapped && row == startRow) break;
    if (direction == FindDirection::Down) {
      row = row + 1 < rows.count ? row + 1 : 0;
      column = 0;
    } else {
      row = row > 0 ? row - 1 : rows.count - 1;
      fromEnd = true;
    }
    if (row == startRow) wrapped = true;
  }
  return std::nullopt;
}

size_t ScrollTopFor(size_t row, size_t top, size_t page) {
  if (row >= top && row < top + page) return top;
  size_t quarter = page / 4;
  return row > quarter ? row - quarter : 0;
}
