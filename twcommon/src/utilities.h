// Text utilities: wildcard matching, case-insensitive search, case change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "twexport.h"

// Matches text against a wildcard pattern; the pattern must cover the
// whole text.
//   prefix "!"  negates the result; prefix "_" tests each CR LF line alone
//   *     any run of characters (across line ends)
//   ?     one character other than CR or LF (at the end of the text the
//         match succeeds at once)
//   [set] [^set]  one character in (not in) the set; ranges a-z; exact case
//   \c    c itself
//   ^     the start of a line: matches at the line start, or consumes CR LF
//   other characters compare without regard to case.
// end (may be null) receives where matching stopped: the end of the text
// (or of the matching line) after a match, otherwise the furthest point
// the text was matched to. The text is not changed.
TW_EXTERN_C bool WildcardMatch(char* text, const char* pattern, char** end);

// First place in text where sought occurs, ignoring case; null when none
// and for an empty text.
TW_EXTERN_C const char* stristr(const char* text, const char* sought);

// Change letters A-Z / a-z in place.
TW_EXPORT void stringLower(std::string& s);
TW_EXPORT void stringUpper(std::string& s);

namespace tw {
// Convenience form for const texts.
TW_EXPORT bool WildcardMatch(const std::string& text, const char* pattern);
// The same match on a text in place (up to its first NUL, else its end),
// without a copy: a view of a body inside a whole message.
TW_EXPORT bool WildcardMatchText(std::string_view text, const char* pattern);
// The letters (upper case, one after another) that WildcardMatch (with no
// end asked for) first looks for in the text: a text that does not hold
// them, letters compared without regard to case, gets the answer "no
// match" at once - true for a pattern that begins with "!". Empty when
// the pattern is matched without that test.
TW_EXPORT std::string WildcardRequiredRun(const char* pattern);
// Whether text (up to its first NUL) holds run (upper case), letters
// compared without regard to case: the test WildcardMatch makes.
TW_EXPORT bool WildcardTextHoldsRun(const char* text, const std::string& run);

// The pairs of neighbouring characters (letters in upper case) a text
// holds, for a text matched against many patterns: a run of letters a
// match needs whose pairs are not all there is not in the text, which the
// match then tells without a pass over the text. 8 KB whatever the text.
class TW_EXPORT WildcardTextIndex {
 public:
  WildcardTextIndex() = default;
  // Indexes text, forgetting what was indexed before.
  void Build(std::string_view text);
  // False when run (upper case, two characters or more) cannot be in the
  // text; true when it may be.
  bool MayHold(const std::string& run) const;

 private:
  uint64_t m_pairs[65536 / 64] = {};
};
// WildcardMatchText on a text that index was built from (the same bytes).
TW_EXPORT bool WildcardMatchText(std::string_view text, const char* pattern, const WildcardTextIndex& index);
}  // namespace tw
