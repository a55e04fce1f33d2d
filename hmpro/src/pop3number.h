// Numbers in protocol lines (message numbers, line counts, ports, state
// file fields), read the way atoi reads them.
#pragma once

#include <string_view>

// atoi over a view: leading blanks, a sign, digits; 0 when none; clamped.
int AtoiC(std::string_view text);
