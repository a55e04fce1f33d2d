// Numbers in protocol lines (message numbers, line counts, ports, state
// file fields), read the way atoi reads them.
#pragma once

#include <string_view>

// The most a number in a listing line may have before it counts as
// garbage (a size has 64 bits, with room: larger sizes are read as this).
inline constexpr long long kListingValueMax = 999'999'999'999'999'999;

// atoi over a view: leading blanks, a sign, digits; 0 when none; clamped.
int AtoiC(std::string_view text);

// A LIST line: "<number> <size>", blanks before each, and after the size
// either nothing or a blank and whatever the server adds. The number is
// 1..INT_MAX; the size is read in 64 bits (one beyond kListingValueMax
// reads as that). False for any other line.
bool ParseListLine(std::string_view line, int& number, long long& size);
// A UIDL line: "<number>" (1..INT_MAX), then blanks and the id (what
// follows them, blanks inside included). False when the line does not
// start with such a number.
bool ParseUidlLine(std::string_view line, int& number, std::string_view& id);
