// What the session's sources share and callers do not see.
#pragma once

#include <cstdio>
#include <string_view>

bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);
// The next token split at " \t\r\n"; rest moves past it.
std::string_view NextToken(std::string_view& rest);
// atoi over a view: leading blanks, a sign, digits; 0 when none; clamped.
int AtoiC(std::string_view text);

struct FileCloser {
  FILE* file;
  ~FileCloser() {
    if (file) fclose(file);
  }
};
