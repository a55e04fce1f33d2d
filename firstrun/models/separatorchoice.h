// The separator page's choice: its nine characters, the item a stored
// character selects, and the code an item stores.
#pragma once

#include <array>
#include <cstddef>

// "@", "?", "#", "&", "%", "$", "~", "/" and the backslash, in this order.
inline constexpr std::array<char, 9> kSeparatorChoices = {'@', '?', '#', '&', '%', '$', '~', '/', '\\'};

// The item of a character code; -1 when it is none of the nine.
int SeparatorItem(int code);
// The code an item stores as "SeparatorChar" (the character as a signed
// char); 0 for no item (index -1 or out of range).
int SeparatorCode(int item);
