// The settings of key "hmpro", path "/" that the proxy, the Settings page,
// the first-run wizard and the shipped default.dat all use: each one's
// name, default and range, defined here once. A reader takes the default
// for a missing value, default.dat holds it, and the pages offer the range.
#pragma once

#include "loginseparator.h"

// One whole-number setting: stored as an int, read as an int.
struct IntSettingFacts {
  const char* name;
  int defaultValue;
  int lowest;
  int highest;

  constexpr bool InRange(long long value) const { return value >= lowest && value <= highest; }
};

// The port mail clients reach the proxy on (127.0.0.1). The standard POP3
// port, 110, needs the system administrator on Linux: an ordinary user's
// proxy listens on 1110. The pages take ports up to 32000.
inline constexpr IntSettingFacts kListenPortSetting{"ListenPort", 1110, 1, 32000};

// The character between user name and server in a login name, stored as
// its code (a signed char); a value no session can use counts as the
// default (SeparatorFromSetting).
inline constexpr IntSettingFacts kSeparatorCharSetting{"SeparatorChar", kDefaultSeparator, -128, 127};

// Messages larger than this many kilobytes run no rules.
inline constexpr IntSettingFacts kMaxSpamSizeSetting{"MaxSpamSize", 30, 1, 32000};

// Every setting above, for default.dat and its test.
inline constexpr IntSettingFacts kSharedSettings[] = {kListenPortSetting, kSeparatorCharSetting,
                                                      kMaxSpamSizeSetting};
