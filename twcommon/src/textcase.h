// ASCII text helpers the proxy, the filter and the tools share: comparing
// without regard to case, case-changed copies and splitting at white space.
// Only the letters A-Z / a-z change case; other bytes compare exactly.
#pragma once

#include <string>
#include <string_view>

#include "twexport.h"

namespace tw {

TW_EXPORT bool EqualsNoCase(std::string_view a, std::string_view b);
TW_EXPORT bool StartsWithNoCase(std::string_view text, std::string_view prefix);
TW_EXPORT bool EndsWithNoCase(std::string_view text, std::string_view suffix);
// Whether sought occurs in text; an empty sought always does.
TW_EXPORT bool ContainsNoCase(std::string_view text, std::string_view sought);

// Copies of text in upper / lower case.
TW_EXPORT std::string UpperCopy(std::string_view text);
TW_EXPORT std::string LowerCopy(std::string_view text);

// Delimiters of NextToken: blank, tab, CR, LF.
inline constexpr std::string_view kTokenDelimiters = " \t\r\n";

// The next token of rest (leading delimiters skipped; empty when none is
// left) and rest moved past it (to the delimiter that ends it).
TW_EXPORT std::string_view NextToken(std::string_view& rest, std::string_view delimiters = kTokenDelimiters);

// text without leading and trailing delimiters.
TW_EXPORT std::string_view TrimmedView(std::string_view text, std::string_view delimiters = kTokenDelimiters);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
inline constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tw
