// The separator page's nine characters.
#include "separatorchoice.h"

int SeparatorItem(int code) {
  for (std::size_t i = 0; i < kSeparatorChoices.size(); ++i)
    if (static_cast<signed char>(kSeparatorChoices[i]) == code) return static_cast<int>(i);
  return -1;
}

int SeparatorCode(int item) {
  if (item < 0 || item >= static_cast<int>(kSeparatorChoices.size())) return 0;
  return static_cast<signed char>(kSeparatorChoices[item]);
}
