// LogDays: the date list of the log viewer: the day files of the log
// folder, newest first, each with its label ("Today", "Yesterday", else
// the short date) and its size in K or M; where the logs come from and the
// title they give the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eventlogreader.h"

inline constexpr const char* kNoLogLabel = "<no log>";
inline constexpr const char* kProductFolderName = "Hollowmere Pro";

// Where the logs come from; the file prefix follows from it.
enum class LogSource { Product, LocalFolder };
const char* PrefixOf(LogSource source);

struct LogDayEntry {
  tw::LogDate date;
  std::string fileName;  // as the folder spells it
  uint64_t size = 0;
  std::string label;
};

// " (%d%c)": k = (size + 1024) / 1024, over 999 once more / 1024 and "M".
std::string SizeSuffix(uint64_t size);
// "Today", "Yesterday" (the calendar day before today), else the date in
// the user's short date format.
std::string DayLabel(const tw::LogDate& date, const tw::LogDate& today);
// The calendar day before.
tw::LogDate DayBefore(const tw::LogDate& date);
// Today by the local clock.
tw::LogDate LocalToday();

class LogDays {
 public:
  // Lists folder; entries are empty unless it is Listed.
  tw::DayListing List(const std::string& folder, LogSource source, const tw::LogDate& today);
  const std::vector<LogDayEntry>& entries() const { return m_entries; }
  // The entry of a date, or -1.
  int IndexOf(const tw::LogDate& date) const;
  // Entries given whole (the days of a remote log service).
  void Assign(std::vector<LogDayEntry> entries);
  // Gives the entry its size anew (the newest log grows while shown).
  void UpdateSize(size_t index, uint64_t size);
  // What the window says when no log can be shown for the last listing.
  std::string Problem() const;

 private:
  std::vector<LogDayEntry> m_entries;
  tw::DayListing m_listing = tw::DayListing::Listed;
  std::string m_folder;
};

// The window's title part for a shown log: "Hollowmere Pro %s" for the
// product's logs, "%s/%s" (folder, label) for a folder the user chose.
std::string LogTitle(LogSource source, const std::string& folder, const std::string& label);
// The product's log folder: the common root's or the user's
// "Hollowmere Pro/log" (the user's root is not created).
std::string ProductLogFolder(bool sharedMode);
