// Reading numbers out of protocol lines.
#include "pop3number.h"

#include <climits>

// Clamps at INT_MAX digit by digit, so long digit runs cannot overflow. Negatives therefore stop
// at -INT_MAX. " -42x" gives -42, and "" or "x" gives 0.
int AtoiC(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) value = INT_MAX;
  }
  return static_cast<int>(negative ? -value : value);
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

size_t SkipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

// Digits from at (one at least); false without any. Saturates at
// kListingValueMax.
bool TakeDigits(std::string_view text, size_t& at, long long& value) {
  size_t start = at;
  value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    value = value >= kListingValueMax / 10 ? kListingValueMax : value * 10 + (text[at] - '0');
  return at > start;
}

// Rejects 0, numbers above INT_MAX, and digits followed by anything other than a blank.
bool TakeMessageNumber(std::string_view line, size_t& at, int& number) {
  long long value = 0;
  at = SkipBlanks(line, 0);
  if (!TakeDigits(line, at, value) || value < 1 || value > INT_MAX) return false;
  if (at < line.size() && !IsBlank(line[at])) return false;  // "12x"
  number = static_cast<int>(value);
  return true;
}

}  // namespace

bool ParseListLine(std::string_view line, int& number, long long& size) {
  size_t at = 0;
  // A bare "3" fails because a size must follow. "3 120 extra" passes.
  if (!TakeMessageNumber(line, at, number) || at == line.size()) return false;
  at = SkipBlanks(line, at);
  if (!TakeDigits(line, at, size)) return false;
  return at == line.size() || IsBlank(line[at]);
}

bool ParseUidlLine(std::string_view line, int& number, std::string_view& id) {
  size_t at = 0;
  if (!TakeMessageNumber(line, at, number)) return false;
  // "5" alone gives an empty id.
  id = line.substr(SkipBlanks(line, at));
  return true;
}
