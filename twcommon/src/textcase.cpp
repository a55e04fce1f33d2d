// ASCII case-insensitive comparison, case-changed copies, tokens.
#include "textcase.h"

#include "platform/textfmt.h"

namespace tw {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Texts of different lengths never match, so no byte is compared.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerC(a[i]) != LowerC(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  // The size test keeps text.size() - suffix.size() from wrapping, which would make substr throw.
  return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool ContainsNoCase(std::string_view text, std::string_view sought) {
  if (sought.empty()) return true;
  // Written as a sum so a sought longer than text gives no position and false, with no unsigned
  // underflow.
  for (size_t i = 0; i + sought.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, sought.size()), sought)) return true;
  return false;
}

std::string UpperCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperC(c);
  return out;
}

std::string LowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerC(c);
  return out;
}

// Example: rest "  ab cd" returns "ab" and leaves rest " cd"; the next call skips that blank. Only
// delimiters left: rest emptied and an empty token returned.
std::string_view NextToken(std::string_view& rest, std::string_view delimiters) {
  size_t start = rest.find_first_not_of(delimiters);
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  size_t end = rest.find_first_of(delimiters, start);
  if (end == std::string_view::npos) end = rest.size();
  std::string_view token = rest.substr(start, end - start);
  rest = rest.substr(end);
  return token;
}

std::string_view TrimmedView(std::string_view text, std::string_view delimiters) {
  size_t b = text.find_first_not_of(delimiters);
  if (b == std::string_view::npos) return {};
  // When b is found, find_last_not_of finds a byte too, so the length is at least 1: "  ab \r\n"
  // gives "ab".
  return text.substr(b, text.find_last_not_of(delimiters) - b + 1);
}

}  // namespace tw
