// Mail header dates: a table of "Date:" values and zones, month names,
// and the current local time written with its zone.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "eventlog.h"
#include "maildate.h"
#include "testsupport.h"

namespace {

constexpr time_t kBase = 1046858400;  // Wed, 05 Mar 2003 10:00:00 UTC
constexpr time_t kBase1903 = -2108901600;  // the same day and time in 1903

// Pairs a Date value with the time_t getdate should return for it; 0 stands for an unreadable
// value.
struct DateCase {
  const char* header;
  time_t expected;
};

// The expected time moves against the zone's sign: +0100 means the clock runs one hour ahead of
// UTC, so the instant is kBase - 3600, and -0530 adds 5 * 3600 + 30 * 60 = 19800. In the last
// entry only 99 hours and 99 minutes of the long offset count.
const DateCase kDates[] = {
    // zones by number
    {"Wed, 05 Mar 2003 10:00:00 +0000", kBase},
    {"Wed, 05 Mar 2003 10:00:00 -0000", kBase},
    {"Wed, 05 Mar 2003 10:00:00 +0100", kBase - 3600},
    {"Wed, 05 Mar 2003 10:00:00 -0500", kBase + 18000},
    {"Wed, 05 Mar 2003 10:00:00 -0530", kBase + 19800},
    {"Wed, 05 Mar 2003 10:00:00 +0530 (IST)", kBase - 19800},
    {"Wed, 05 Mar 2003 10:00:00 +1300", kBase - 13 * 3600},
    // zones by name, any case
    {"Wed, 05 Mar 2003 10:00:00 GMT", kBase},
    {"Wed, 05 Mar 2003 10:00:00 UT", kBase},  // not in the table: 0 anyway
    {"Wed, 05 Mar 2003 10:00:00 EST", kBase + 18000},
    {"Wed, 05 Mar 2003 10:00:00 est", kBase + 18000},
    {"Wed, 05 Mar 2003 10:00:00 EDT", kBase + 14400},
    {"Wed, 05 Mar 2003 10:00:00 PST", kBase + 8 * 3600},
    {"Wed, 05 Mar 2003 10:00:00 CET", kBase - 3600},
    {"Wed, 05 Mar 2003 10:00:00 MESZ", kBase - 7200},
    {"Wed, 05 Mar 2003 10:00:00 NZDT", kBase - 13 * 3600},
    {"Wed, 05 Mar 2003 10:00:00 IDWL", kBase + 12 * 3600},
    {"Wed, 05 Mar 2003 10:00:00 XYZ", kBase},  // unknown zone counts as UTC
    {"Wed, 05 Mar 2003 10:00:00", kBase},      // no zone
    // spellings met in real headers
    {"Wed,  5 Mar 2003 10:00:00 +0000", kBase},
    {"Wed, 5-Mar-2003 10:00:00 +0000", kBase},
    {"Wednesday, 05 March 2003 10:00:00 +0000", kBase},
    {"wed, 05 MAR 2003 10:00:00 +0000", kBase},
    {"Wed, 05 Mar 2003 10:00:00 +0000 (GMT Standard Time)", kBase},
    {"Wed, 05 Mar 2003 10:00 +0000", kBase},         // no seconds
    {"Wed, 05 Mar 2003 10:00 +0100", kBase - 3600},  // no seconds, zone still read
    {"Wed, 05 Mar 2003 10:00", kBase},
    {"Thu, 29 Feb 2024 23:59:00 -0000", 1709251140},
    {"Fri, 31 Dec 1999 23:59:59 +0000", 946684799},
    // two- and three-digit years count from 1900
    {"Wed, 05 Mar 03 10:00:00 +0000", kBase1903},
    {"Wed, 05-Mar-03 10:00:00 GMT", kBase1903},
    {"Wed, 05 Mar 103 10:00:00 +0000", kBase},
    // unreadable: 0
    {"05 Mar 2003 10:00:00 +0000", 0},  // no day name
    {"Wed, 05 Dez 2003 10:00:00 +0000", 0},  // no month
    {"Wed, 05 Mar 2003", 0},
    {"Wed, 05 Mar 2003 10", 0},
    {"", 0},
    {"garbage", 0},
    {"Wed, xx Mar 2003 10:00:00", 0},
    {"\xff\xfe\x01 2 3 4:5:6", 0},
    {"Wed, 05 Mar 2003 10:00:00 +99999999999999999999", kBase - (99 * 3600 + 99 * 60)},
};

// A null header gives 0 just like an unreadable one. The table is run under several TZ settings to
// show that getdate's answers do not follow the machine's zone.
void CheckTable() {
  for (const DateCase& c : kDates) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(getdate(c.header), c.expected);
  }
  EXPECT_EQ(getdate(nullptr), 0);
}

class ScopedTz {
 public:
  // tzset makes the C library read TZ again, so local-time calls see the zone just set.
  explicit ScopedTz(const char* tz) : m_env("TZ", tz) { tzset(); }
  ~ScopedTz() { tzset(); }

 private:
  hmtest::ScopedEnv m_env;
};

TEST(MailDate, HeaderTableInUtc) {
  ScopedTz tz("UTC");
  CheckTable();
}

TEST(MailDate, HeaderTableDoesNotDependOnMachineZone) {
  for (const char* zone : {"Asia/Kolkata", "America/New_York", "Pacific/Auckland"}) {
    SCOPED_TRACE(zone);
    ScopedTz tz(zone);
    CheckTable();
  }
}

// On a July date EST still means -0500 and NZDT still means +1300, so named zones are fixed
// offsets with no seasonal shift.
TEST(MailDate, EstSameAsMinus0500AndNzdtSameAsPlus1300) {
  EXPECT_EQ(getdate("Sun, 06 Jul 2008 18:30:12 EST"), getdate("Sun, 06 Jul 2008 18:30:12 -0500"));
  EXPECT_EQ(getdate("Sun, 06 Jul 2008 18:30:12 NZDT"), getdate("Sun, 06 Jul 2008 18:30:12 +1300"));
}

// The log file is the one named for the current time; rfind with position 0 checks that the log
// starts with the "utilities" tag, the warning level letter and a space.
TEST(MailDate, UnreadableDateLogsWarning) {
  hmtest::TempDir dir;
  CEventLog::Initialize(dir.path().c_str(), "test", "hm");
  EXPECT_EQ(getdate("05 Mar 2003 10:00:00 +0000"), 0);
  std::string log = hmtest::ReadFile(CEventLog::FileNameFor(time(nullptr)));
  CEventLog::Uninitialize();
  EXPECT_NE(log.find("Invalid format date 05 Mar 2003 10:00:00 +0000\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.rfind(std::string("utilities ") + CEventLog::LevelLetter(LOG_WARNING) + " ", 0), 0u)
      << log;
}

// Months are zero-based and matched on their first three letters in any case, so "mayday" gives 4
// and "Sept" gives 8, while "Ma" is too short and "Dez" and "okt" are no English month.
TEST(MailDate, MonthNames) {
  const struct {
    const char* name;
    int month;
  } cases[] = {{"Jan", 0}, {"jan", 0}, {"DECEMBER", 11}, {"December", 11}, {"Dez", -1},
               {"Ma", -1}, {"", -1},   {"mayday", 4},    {"Sept", 8},      {"okt", -1}};
  for (const auto& c : cases) EXPECT_EQ(getm(c.name), c.month) << c.name;
  EXPECT_EQ(getm(nullptr), -1);
}

TEST(MailDate, InternetTimeStringZones) {
  const struct {
    const char* tz;
    std::regex suffix;
  } cases[] = {{"UTC", std::regex(" \\+0000$")},
               {"America/New_York", std::regex(" -0[45]00$")},
               {"Asia/Kolkata", std::regex(" \\+0530$")}};
  // The day of the month has no leading zero and the zone is a signed four-digit offset; the New
  // York suffix allows -0400 or -0500 because the offset depends on the current date.
  const std::regex shape("^(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9][0-9]? "
                         "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                         "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}$");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTz tz(c.tz);
    char buf[64];
    const char* text = GetInternetTimeString(buf, sizeof buf);
    EXPECT_EQ(text, buf);
    EXPECT_TRUE(std::regex_search(text, shape)) << text;
    EXPECT_TRUE(std::regex_search(text, c.suffix)) << text;
  }
}

TEST(MailDate, InternetTimeStringBufferTooSmall) {
  ScopedTz tz("UTC");
  char small[10];
  // Ten bytes cannot hold the text, and a null buffer fails the same way; both return the
  // "<error>" string rather than the buffer.
  EXPECT_STREQ(GetInternetTimeString(small, sizeof small), "<error>");
  EXPECT_STREQ(GetInternetTimeString(nullptr, 64), "<error>");
  // The text and its terminating NUL just fit; one byte less does not.
  char buf[64];
  // Measures the text with a roomy buffer, then asks again with exactly length + 1 bytes and with
  // one byte less.
  size_t total = strlen(GetInternetTimeString(buf, sizeof buf));
  std::string exact(total + 1, '#');
  EXPECT_EQ(strlen(GetInternetTimeString(exact.data(), static_cast<int>(total + 1))), total);
  std::string tight(total, '#');
  EXPECT_STREQ(GetInternetTimeString(tight.data(), static_cast<int>(total)), "<error>");
}

}  // namespace
