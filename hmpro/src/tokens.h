// Words of protocol lines: case-blind comparison, splitting at blanks, and
// numbers read the way the proxy has always read them.
#pragma once

#include <string_view>

bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);
// The next token split at " \t\r\n"; rest moves past it.
std::string_view NextToken(std::string_view& rest);
// atoi over a view: leading blanks, a sign, digits; 0 when none; clamped.
int AtoiC(std::string_view text);
