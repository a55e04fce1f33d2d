// Text utilities: case-insensitive search (stristr) and case change.
#include "utilities.h"

#include <cstring>

#include "eventlog.h"
#include "platform/textfmt.h"

const char* stristr(const char* text, const char* sought) {
  try {
    if (!text || !*text || !sought) return nullptr;
    // An empty sought is found at the start of the text.
    if (!*sought) return text;
    char first = tw::UpperC(*sought);
    size_t rest = strlen(sought + 1);
    for (const char* p = text; *p; ++p) {
      if (tw::UpperC(*p) != first) continue;
      size_t i = 0;
      while (i < rest && p[1 + i] && tw::UpperC(p[1 + i]) == tw::UpperC(sought[1 + i])) ++i;
      if (i == rest) return p;
      // The text ended during the comparison, so no later start can fit: "ab" searched for "bc"
      // stops at "b".
      if (!p[1 + i]) return nullptr;  // the text ran out
    }
  } catch (...) {
    DebugX("utilities", __LINE__);
  }
  return nullptr;
}

void stringLower(std::string& s) {
  for (char& c : s) c = tw::LowerC(c);
}

void stringUpper(std::string& s) {
  for (char& c : s) c = tw::UpperC(c);
}
