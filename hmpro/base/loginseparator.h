// The character between user name and server in the name a mail client
// logs in with ("user@server"): which ones a session can use, shared by
// the session and the Settings page.
#pragma once

// The separator when the setting holds none a session can use.
inline constexpr char kDefaultSeparator = '@';

// Whether c can stand between user and server in one USER token:
// printable ASCII except the blank, ':' (it starts the port) and '$' (it
// starts "$APOP" and "$MSN").
bool IsUsableSeparator(int c);
// The separator a session uses for a stored "SeparatorChar" value (its low
// seven bits when usable, else the default).
char SeparatorFromSetting(int stored);
