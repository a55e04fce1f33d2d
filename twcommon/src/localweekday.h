// The local weekday of a calendar time, as mktime and localtime give it,
// without mktime re-reading the time zone on every call.
#pragma once

#include <ctime>

#include "twexport.h"

namespace tw {

// What mktime (with tm_isdst -1) followed by localtime_r gives for
// fields: false where mktime gives -1, else true and the local weekday
// (0 = Sunday) of mktime's result, -1 where localtime_r finds none. The
// time zone is re-read (tzset) at most once a second, where glibc's mktime
// reads it on every call when TZ is unset; times in a daylight saving gap
// or out of the ordinary range go to mktime itself.
TW_EXPORT bool LocalWeekday(const struct tm& fields, int& weekday);

}  // namespace tw
