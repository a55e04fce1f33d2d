// LogDays: listing, labels, sizes and titles of the day logs.
#include "logdays.h"

#include <cstdio>
#include <ctime>

#include "dataroots.h"
#include "platform/paths.h"

const char* PrefixOf(LogSource source) { return source == LogSource::Product ? "hm" : "tw"; }

std::string SizeSuffix(uint64_t size) {
  // Adding a whole 1024 rather than 1023 gives one K more on exact multiples: 0 bytes shows 1K,
  // 1024 shows 2K. Over 999K it divides again: 2,000,000 bytes gives k = 1954, then 1M.
  uint64_t k = (size + 1024) / 1024;
  char unit = 'K';
  if (k > 999) {
    k /= 1024;
    unit = 'M';
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, " (%llu%c)", static_cast<unsigned long long>(k), unit);
  return buf;
}

tw::LogDate DayBefore(const tw::LogDate& date) {
  struct tm tm {};
  tm.tm_year = date.year - 1900;
  tm.tm_mon = date.month - 1;
  // Day 0 is left for timegm to normalise, so the first of a month gives the last day of the month
  // before, and 1 January gives 31 December of the year before.
  tm.tm_mday = date.day - 1;
  tm.tm_hour = 12;
  timegm(&tm);  // normalises the fields
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

tw::LogDate LocalToday() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::string DayLabel(const tw::LogDate& date, const tw::LogDate& today) {
  // Both comparisons use the caller's today, so the labels of one listing agree with each other.
  if (date == today) return "Today";
  if (date == DayBefore(today)) return "Yesterday";
  struct tm tm {};
  tm.tm_year = date.year - 1900;
  tm.tm_mon = date.month - 1;
  tm.tm_mday = date.day;
  tm.tm_isdst = 0;
  char buf[33];
  // %x gives the locale's date from the year, month and day set above. strftime returns 0 when the
  // text does not fit, which leaves the label empty.
  size_t n = strftime(buf, sizeof buf, "%x", &tm);
  return std::string(buf, n);
}

tw::DayListing LogDays::List(const std::string& folder, LogSource source, const tw::LogDate& today) {
  m_entries.clear();
  m_folder = folder;
  std::vector<tw::EventLogDay> days;
  // The listing result is kept for Problem. Entries are built only from the days the reader
  // returned.
  m_listing = tw::ListEventLogDays(folder, PrefixOf(source), days);
  for (auto& d : days)
    m_entries.push_back({d.date, std::move(d.fileName), d.size, DayLabel(d.date, today) + SizeSuffix(d.size)});
  return m_listing;
}

int LogDays::IndexOf(const tw::LogDate& date) const {
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (m_entries[i].date == date) return static_cast<int>(i);
  return -1;
}

void LogDays::Assign(std::vector<LogDayEntry> entries) {
  m_entries = std::move(entries);
  // Entries given whole count as a successful listing, so Problem can only report that the list is
  // empty.
  m_listing = tw::DayListing::Listed;
}

void LogDays::UpdateSize(size_t index, uint64_t size) {
  if (index >= m_entries.size()) return;
  LogDayEntry& e = m_entries[index];
  e.size = size;
  std::string::size_type blank = e.label.find(" (");
  // A label without " (" is left unchanged, though the size is still stored.
  if (blank != std::string::npos) e.label = e.label.substr(0, blank) + SizeSuffix(size);
}

std::string LogDays::Problem() const {
  switch (m_listing) {
    case tw::DayListing::FolderMissing: return "The log folder " + m_folder + " does not exist";
    case tw::DayListing::FolderUnreadable: return "The log folder " + m_folder + " cannot be read";
    case tw::DayListing::Listed: break;
  }
  // After a successful listing, an empty string means there is nothing to report.
  return m_entries.empty() ? "No logs in " + m_folder : std::string();
}

std::string LogTitle(LogSource source, const std::string& folder, const std::string& label) {
  if (source == LogSource::Product) return std::string(kProductFolderName) + " " + label;
  return folder + "/" + label;
}

std::string ProductLogFolder(bool sharedMode) {
  char buf[tw::kMaxPath];
  if (sharedMode)
    getAppCommonDataRoot(kProductFolderName, buf, sizeof buf);
  else
    getAppDataRoot(kProductFolderName, buf, sizeof buf, false);
  // A root left empty gives no folder, rather than a bare "/log".
  if (!buf[0]) return {};
  return std::string(buf) + "/log";
}
