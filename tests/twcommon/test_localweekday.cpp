// LocalWeekday against mktime and localtime_r over many calendar times in
// zones with daylight saving gaps and repeated hours (at 02:00, at
// midnight, half-hour shifts, a skipped day), and with fields out of
// range (which go to mktime).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "localweekday.h"

namespace {

struct Answer {
  bool ok = false;
  int weekday = 0;
  bool operator==(const Answer&) const = default;
};

Answer ByMktime(struct tm fields) {
  fields.tm_isdst = -1;
  time_t when = mktime(&fields);
  if (when == static_cast<time_t>(-1)) return {false, 0};
  struct tm local {};
  return {true, localtime_r(&when, &local) ? local.tm_wday : -1};
}

Answer ByLocalWeekday(const struct tm& fields) {
  Answer a;
  a.ok = tw::LocalWeekday(fields, a.weekday);
  if (!a.ok) a.weekday = 0;
  return a;
}

struct tm Fields(int year, int month, int day, int hour, int minute, int second) {
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  return fields;
}

// Sets TZ for the life of the object and puts the old one back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = getenv("TZ")) m_old = old;
    if (zone) setenv("TZ", zone, 1);
    else unsetenv("TZ");
    tzset();
  }
  ~ZoneScope() {
    if (m_old) setenv("TZ", m_old->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> m_old;
};

const char* const kZones[] = {nullptr,          "UTC",          "Europe/Berlin",       "America/Sao_Paulo",
                              "Pacific/Apia",   "Australia/Lord_Howe", "America/New_York", "Asia/Tehran",
                              "Europe/Dublin",  "America/Havana"};

TEST(LocalWeekday, AgreesWithMktimeEveryQuarterHourOfTransitionYears) {
  for (const char* zone : kZones) {
    SCOPED_TRACE(zone ? zone : "(TZ unset)");
    ZoneScope scope(zone);
    int differences = 0;
    for (int year : {1970, 1996, 2003, 2011, 2018, 2023, 2037}) {
      for (int day = 1; day <= 366; ++day)
        for (int quarter = 0; quarter < 96; ++quarter) {
          struct tm fields = Fields(year, 0, day, quarter / 4, (quarter % 4) * 15 + 7, 30);
          if (ByLocalWeekday(fields) != ByMktime(fields) && ++differences < 5)
            ADD_FAILURE() << year << " day " << day << " " << quarter / 4 << ":" << (quarter % 4) * 15 + 7;
        }
    }
    EXPECT_EQ(differences, 0);
  }
}

TEST(LocalWeekday, AgreesWithMktimeOnFieldsOutOfRange) {
  // (Not the extremes of int: for those mktime's answer depends on the
  // offset its previous call found, so it differs from itself.)
  const int kYears[] = {1969, 1970, 1971, 2000, 2038, 2100, 9899, 9900, 9999, 100000};
  const int kMonths[] = {0, 1, 2, 9, 11, 12, 13, -1, 120};
  const int kDays[] = {1, 0, -1, 28, 29, 30, 31, 32, 400, -400};
  const int kHours[] = {0, 1, 2, 3, 23, 24, 25, -1, 1000};
  const int kMinutes[] = {0, 30, 59, 60, 75, -5};
  const int kSeconds[] = {0, 59, 60, 61, -1};
  for (const char* zone : kZones) {
    SCOPED_TRACE(zone ? zone : "(TZ unset)");
    ZoneScope scope(zone);
    int differences = 0;
    for (int year : kYears)
      for (int month : kMonths)
        for (int day : kDays)
          for (int hour : kHours)
            for (int minute : kMinutes)
              for (int second : kSeconds) {
                struct tm fields = Fields(year, month, day, hour, minute, second);
                if (ByLocalWeekday(fields) != ByMktime(fields) && ++differences < 5)
                  ADD_FAILURE() << year << "-" << month << "-" << day << " " << hour << ":" << minute << ":" << second;
              }
    EXPECT_EQ(differences, 0);
  }
}

// 1970-01-01 00:59:59 in a zone one hour east of UTC is time -1, which
// mktime cannot tell from its failure: both say no.
TEST(LocalWeekday, TimeMinusOneIsMktimesFailure) {
  ZoneScope scope("Europe/Berlin");
  struct tm fields = Fields(1970, 0, 1, 0, 59, 59);
  EXPECT_EQ(ByLocalWeekday(fields), ByMktime(fields));
  int weekday = 0;
  EXPECT_FALSE(tw::LocalWeekday(fields, weekday));
}

}  // namespace
