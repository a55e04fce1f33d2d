// LocalWeekday: mktime's weekday answer from timegm and localtime_r.
#include "localweekday.h"

#include <atomic>

namespace tw {

namespace {

// The second the time zone was last re-read in: tzset stats the zone file
// (when TZ is unset) as mktime would, once a second at most.
std::atomic<time_t> gZoneReadAt{-1};

void RefreshZone() {
  const time_t now = time(nullptr);
  if (gZoneReadAt.load(std::memory_order_relaxed) == now) return;
  tzset();
  gZoneReadAt.store(now, std::memory_order_relaxed);
}

bool SameWallTime(const struct tm& a, const struct tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// mktime's result and weekday, as the fallback.
bool ByMktime(const struct tm& fields, int& weekday) {
  struct tm copy = fields;
  copy.tm_isdst = -1;
  const time_t when = std::mktime(&copy);
  if (when == static_cast<time_t>(-1)) return false;
  struct tm local {};
  weekday = localtime_r(&when, &local) ? local.tm_wday : -1;
  return true;
}

// Fields as a date gives them: for others (minute 75, day 0, second
// 2^31-1) mktime's answer can even depend on the call before (it starts
// from the offset it last found), so it is asked itself.
bool Ordinary(const struct tm& f) {
  return f.tm_year >= 70 && f.tm_year <= 8000 && f.tm_mon >= 0 && f.tm_mon <= 11 && f.tm_mday >= 1 &&
         f.tm_mday <= 31 && f.tm_hour >= 0 && f.tm_hour <= 23 && f.tm_min >= 0 && f.tm_min <= 59 && f.tm_sec >= 0 &&
         f.tm_sec <= 59;
}

}  // namespace

bool LocalWeekday(const struct tm& fields, int& weekday) {
  RefreshZone();
  if (!Ordinary(fields)) return ByMktime(fields, weekday);
  // The wall time asked for, normalised as mktime normalises it (month 13
  // is January of the next year, minute 75 the next hour's 15th).
  struct tm wall = fields;
  wall.tm_isdst = 0;
  const time_t asUtc = timegm(&wall);
  if (asUtc == static_cast<time_t>(-1)) return ByMktime(fields, weekday);
  // A time whose local wall time is the one asked for: the offset at the
  // guess, and once more should the offset change between the two. Any
  // such time has the wall time's weekday, whichever of two mktime would
  // pick in the hour repeated when clocks go back.
  time_t guess = asUtc;
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct tm local {};
    if (!localtime_r(&guess, &local)) break;
    const time_t when = asUtc - local.tm_gmtoff;
    if (!localtime_r(&when, &local)) break;
    if (SameWallTime(local, wall)) {
      if (when == static_cast<time_t>(-1)) break;  // mktime's failure value: it decides
      weekday = local.tm_wday;
      return true;
    }
    guess = when;
  }
  // In a gap (clocks going forward) mktime moves the time; it decides.
  return ByMktime(fields, weekday);
}

}  // namespace tw
