// Reading the event log that CEventLog writes: one line taken apart into
// its fields, the level letter of a line, and the day files of a log
// folder ("<prefix>YYMMDD.log"), newest first. The log viewer reads the
// log only through these, so the format has one writer and one reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "twexport.h"

namespace tw {

// The column of the level letter when the source name fits its 8 columns.
inline constexpr size_t kEventLevelColumn = 9;

// The kinds of line the level letters stand for (CEventLog::LevelLetter).
enum class EventKind { Information, Warning, Error, Traces, System, Other };

// One line as the writer lays it out:
//   "%-8s %c %02d:%02d:%02d %08x " source, letter, time, thread; message.
struct EventLogLine {
  std::string_view source;   // without the padding blanks
  char letter = 0;
  int hour = 0, minute = 0, second = 0;
  unsigned long thread = 0;
  std::string_view message;  // without the line end
};

// Takes a line (its CR LF or LF may be there or not) apart. False when it
// does not have the writer's layout; out is then left in an unknown state.
TW_EXPORT bool ParseEventLogLine(std::string_view line, EventLogLine& out);

// The level letter of a line: the one in column 9 when columns 8 and 10
// are blank (a source name of up to 8 characters), else the first field of
// one character after the source name that the time follows (a longer
// name is written whole and pushes the letter right). 0 when the line has
// neither.
TW_EXPORT char EventLevelLetter(std::string_view line);

// The kind a level letter stands for: "I", "W", "E", "*", "!"; any other
// letter is Other.
TW_EXPORT EventKind EventKindOf(char letter);

// A calendar day (month 1-12).
struct LogDate {
  int year = 0;
  int month = 0;
  int day = 0;
  friend bool operator==(const LogDate&, const LogDate&) = default;
  friend auto operator<=>(const LogDate&, const LogDate&) = default;
};

// "<prefix>YYMMDD.log" in lower case, as the writer names the day's file.
TW_EXPORT std::string EventLogFileName(const std::string& prefix, const LogDate& date);
// The date of a day file's name: the prefix and ".log" in any case, exactly
// six digits between them, and a date that exists. Two-digit years below
// 50 are 20YY, the others 19YY.
TW_EXPORT bool ParseEventLogFileName(std::string_view name, std::string_view prefix, LogDate& date);

// One day file of a folder: its date, its name as the folder spells it,
// and its size.
struct EventLogDay {
  LogDate date;
  std::string fileName;
  uint64_t size = 0;
};

enum class DayListing { Listed, FolderMissing, FolderUnreadable };

// The day files of folder for prefix, newest first; other files are left
// out. Two names for one day (any case): the larger file is kept.
TW_EXPORT DayListing ListEventLogDays(const std::string& folder, const std::string& prefix,
                                      std::vector<EventLogDay>& days);

}  // namespace tw
