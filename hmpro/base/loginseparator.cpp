// Which login-name separators a session can use.
#include "loginseparator.h"

bool IsUsableSeparator(int c) { return c > ' ' && c < 0x7f && c != ':' && c != '$'; }

char SeparatorFromSetting(int stored) {
  const int c = stored & 0x7f;
  return IsUsableSeparator(c) ? static_cast<char>(c) : kDefaultSeparator;
}
