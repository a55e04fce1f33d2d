// Case-blind comparison, token splitting and numbers of protocol lines.
#include "tokens.h"

#include <climits>

#include "platform/textfmt.h"

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // A prefix longer than the text never matches; otherwise only the text's first prefix.size()
  // bytes are compared.
  if (text.size() < prefix.size()) return false;
  return EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tw::LowerC(a[i]) != tw::LowerC(b[i])) return false;
  return true;
}

std::string_view NextToken(std::string_view& rest) {
  constexpr std::string_view kDelims = " \t\r\n";
  size_t start = rest.find_first_not_of(kDelims);
  // When only delimiters are left, rest is emptied too, so a loop that calls NextToken until it
  // gets an empty token ends.
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  size_t end = rest.find_first_of(kDelims, start);
  if (end == std::string_view::npos) end = rest.size();
  std::string_view token = rest.substr(start, end - start);
  // rest keeps the delimiter after the token, and the next call skips it: " ab cd" gives "ab" and
  // leaves " cd".
  rest = rest.substr(end);
  return token;
}

int AtoiC(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping at each digit keeps value from overflowing: "99999999999" gives INT_MAX, and with
    // "-" it gives -INT_MAX.
    if (value > INT_MAX) value = INT_MAX;
  }
  return static_cast<int>(negative ? -value : value);
}
