// Dates of mail headers: reading an RFC 822 "Date:" value, month names,
// and writing the current local time in that form.
#pragma once

#include <ctime>

#include "twexport.h"

// The time of an RFC 822 date such as "Wed, 05 Mar 2003 10:00:00 +0100"
// (also "Wed, 5-Mar-2003 10:00 EST"): the fields are taken as UTC, then the
// zone's offset is applied. The day-name word is required; two-digit years
// count from 1900; missing seconds count as 0, a missing or unknown zone
// as UTC. 0 for null, for an unreadable date (logged as a warning) and for
// an unknown month.
//
// The C library has a getdate of its own (returning a struct tm*), so
// ours is exported as TwGetDate: a plain "getdate" would replace the C
// library's in every program that loads this library. The macro lets
// code that includes this header call it as getdate.
TW_EXTERN_C time_t TwGetDate(const char* date);
#define getdate TwGetDate

// 0 to 11 when the first three letters of name are a month name (any
// case), else -1.
TW_EXTERN_C int getm(const char* name);

// Writes the current local time as "Wed, 5 Mar 2003 10:00:00 +0100" into
// buffer (English names whatever the locale) and returns buffer, or the
// constant text "<error>" when it does not fit in size bytes.
TW_EXTERN_C const char* GetInternetTimeString(char* buffer, int size);
