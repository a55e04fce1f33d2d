// Mail header dates: the zone table, getdate for "Date:" values, getm for
// month names, and the current local time in RFC 822 form.
#include "maildate.h"

#include <cstring>
#include <iterator>

#include "eventlog.h"
#include "platform/textfmt.h"

namespace {

// Lowercase, so getm can compare each letter of the input after LowerC; the index is the tm_mon
// value (0 = January).
constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
// Indexed by tm_mon, and kDayNames by tm_wday, so GetInternetTimeString writes English names
// whatever the locale.
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

struct Zone {
  const char* name;
  int hours;  // east of UTC
};

// Offsets are whole hours only. A name is matched whole and ignoring case, so "est" gives -5 *
// 3600 = -18000 seconds.
constexpr Zone kZones[] = {
    {"GMT", 0},    {"UC", 0},    {"UTC", 0},   {"WET", 0},   {"WAT", -1},  {"AT", -2},
    {"AST", -4},   {"EST", -5},  {"CST", -6},  {"MST", -7},  {"PST", -8},  {"YST", -9},
    {"AHST", -10}, {"CAT", -10}, {"HST", -10}, {"EAST", -10}, {"NT", -11}, {"IDWL", -12},
    {"CET", 1},    {"FWT", 1},   {"MET", 1},   {"MEWT", 1},  {"SWT", 1},   {"EET", 2},
    {"BT", 3},     {"ZP4", 4},   {"ZP5", 5},   {"ZP6", 6},   {"WAST", 7},  {"CCT", 8},
    {"JST", 9},    {"GST", 10},  {"IDLE", 12}, {"NZST", 12}, {"NZT", 12},  {"BST", 1},
    {"ADT", -3},   {"EDT", -4},  {"CDT", -5},  {"MDT", -6},  {"PDT", -7},  {"YDT", -8},
    {"HDT", -9},   {"MEST", 2},  {"MESZ", 2},  {"SST", 2},   {"FST", 2},   {"WADT", 8},
    {"EADT", 11},  {"NZDT", 13},
};
static_assert(std::size(kZones) == 50);

// Equal only when both words end together: "ESTX" does not match "EST", because the loop stops at
// the shorter word and the last check compares 'X' with NUL.
bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (tw::LowerC(*a) != tw::LowerC(*b)) return false;
  return *a == *b;
}

// Seconds east of UTC for a zone word: "+hhmm" / "-hhmm", or a name of
// the table; 0 for anything else.
long ZoneOffset(const char* zone) {
  // A sign counts only when a digit follows it. At most four digits are read as hhmm, so "+0130"
  // gives 1 * 3600 + 30 * 60 = 5400 seconds and "-0500" gives -18000.
  if ((zone[0] == '+' || zone[0] == '-') && zone[1] >= '0' && zone[1] <= '9') {
    long hhmm = 0;
    for (int i = 1; i <= 4 && zone[i] >= '0' && zone[i] <= '9'; ++i) hhmm = hhmm * 10 + (zone[i] - '0');
    long secs = (hhmm / 100) * 3600 + (hhmm % 100) * 60;
    return zone[0] == '-' ? -secs : secs;
  }
  for (const Zone& z : kZones)
    if (SameNoCase(zone, z.name)) return z.hours * 3600L;
  return 0;
}

}  // namespace

// Only the first three letters are checked, so "March" and "MAR" both give 2. A shorter name fails
// at its NUL, since no table letter is NUL, before any later letter is read.
int getm(const char* name) {
  if (!name) return -1;
  for (int m = 0; m < 12; ++m) {
    const char* mon = kMonths[m];
    if (tw::LowerC(name[0]) == mon[0] && tw::LowerC(name[1]) == mon[1] &&
        tw::LowerC(name[2]) == mon[2])
      return m;
  }
  return -1;
}

time_t getdate(const char* date) {
  try {
    if (!date) return 0;
    char dayName[31] = "", month[31] = "", zone[31] = "";
    char sep1 = 0, sep2 = 0;
    int mday = 0, year = 0, hour = 0, minute = 0, second = 0;
    // The ten fields are day word, day, separator, month, separator, year, hour, minute, second
    // and zone. The %c takes the one character between day and month, so both "05 Mar 2003" and
    // "5-Mar-2003" split; "Wed, 05 Mar 2003 10:00:00 +0100" fills all ten.
    int n = tw::ScanC(date, "%30s %d%c%30[^- ]%c%d %d:%d:%d %30s", dayName, &mday, &sep1, month,
                      &sep2, &year, &hour, &minute, &second, zone);
    // Fewer than eight fields means the minutes were never reached.
    if (n < 8) {
      CEventLog("utilities").LogEvent(LOG_WARNING, "Invalid format date %s", date);
      return 0;
    }
    if (n < 9) {
      // No seconds: the zone, if any, follows the minutes.
      second = 0;
      // With eight fields the zone was not read. A second scan without a seconds field catches
      // "10:00 EST"; if it gets fewer than nine fields the zone stays empty and counts as UTC.
      if (tw::ScanC(date, "%30s %d%c%30[^- ]%c%d %d:%d %30s", dayName, &mday, &sep1, month, &sep2,
                    &year, &hour, &minute, zone) < 9)
        zone[0] = '\0';
    } else if (n < 10) {
      // Nine fields: seconds were read but no zone.
      zone[0] = '\0';
    }
    int mon = getm(month);
    if (mon < 0) return 0;
    struct tm tm {};
    tm.tm_mday = mday;
    tm.tm_mon = mon;
    // Years up to 200 are taken as already counted from 1900, so "03" gives 1903.
    tm.tm_year = year > 200 ? year - 1900 : year;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = 0;
    // timegm reads the fields as UTC, and the zone's offset is then subtracted: 10:00:00 +0100
    // becomes 09:00:00 UTC.
    time_t t = timegm(&tm);
    if (t == static_cast<time_t>(-1)) return 0;
    t -= ZoneOffset(zone);
    // A result that lands on -1 is also reported as 0.
    return t == static_cast<time_t>(-1) ? 0 : t;
  } catch (...) {
    DebugX("utilities", __LINE__);
    return 0;
  }
}

const char* GetInternetTimeString(char* buffer, int size) {
  static const char kError[] = "<error>";
  if (!buffer || size <= 0) return kError;
  time_t now = time(nullptr);
  struct tm tm;
  if (!localtime_r(&now, &tm)) return kError;
  char text[64];
  int len = tw::FormatC(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d", kDayNames[tm.tm_wday % 7],
                        tm.tm_mday, kMonthNames[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour,
                        tm.tm_min, tm.tm_sec);
  // The zone suffix " +hhmm" adds six characters and the NUL one more, so a 24-character date
  // needs a size of at least 31.
  if (len <= 0 || len + 6 >= size) return kError;
  // tm_gmtoff is in seconds east of UTC, so -16200 prints as "-0430" (16200 / 3600 = 4 hours, 1800
  // / 60 = 30 minutes).
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  tw::FormatC(buffer, static_cast<size_t>(size), "%s %c%02ld%02ld", text, sign, off / 3600,
              (off % 3600) / 60);
  return buffer;
}
