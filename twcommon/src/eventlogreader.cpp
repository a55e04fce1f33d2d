// The event log's reader: line fields, level letters and the day files of
// a log folder.
#include "eventlogreader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>

#include "textcase.h"

namespace tw {

namespace {

// How far into a line a long source name is looked past for the letter.
constexpr size_t kLetterSearchLimit = 256;

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Reads two decimal digits at `at` into value; false, with value untouched, when the string ends
// first or either character is not a digit, so "7:" fails rather than giving 7.
bool TwoDigits(std::string_view s, size_t at, int& value) {
  if (at + 2 > s.size() || !Digit(s[at]) || !Digit(s[at + 1])) return false;
  value = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// Accepts both cases; -1 for anything else is what ends the thread-id loop in ParseEventLogLine.
int HexValue(char c) {
  if (Digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Drops at most one LF and then at most one CR, so a line ending in CR LF, LF alone or CR alone
// comes back bare.
std::string_view WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Whether " HH:MM:SS" stands at `at`.
bool TimeFollows(std::string_view line, size_t at) {
  // Only the shape is checked, not the ranges: " 99:99:99" matches too.
  int unused;
  return at + 9 <= line.size() && line[at] == ' ' && TwoDigits(line, at + 1, unused) && line[at + 3] == ':' &&
         TwoDigits(line, at + 4, unused) && line[at + 6] == ':' && TwoDigits(line, at + 7, unused);
}

// The column of the level letter, or npos.
size_t LetterColumn(std::string_view line) {
  // Quick case: a source of up to 8 characters padded by %-8s puts the letter at index 9 with
  // blanks on both sides. The time after it is not looked at here; ParseEventLogLine checks it.
  if (line.size() > kEventLevelColumn + 1 && line[kEventLevelColumn - 1] == ' ' &&
      line[kEventLevelColumn + 1] == ' ' && line[kEventLevelColumn] != ' ')
    return kEventLevelColumn;
  // A longer source name: the first field of one character after it that
  // the time follows.
  size_t limit = std::min(line.size(), kLetterSearchLimit);
  // Example: in "LongSourceName E 12:00:01 ..." the first blank is at 14, the field at 15 is the
  // single "E" and " 12:00:01" follows it, so 15 is returned. Only fields starting before the
  // 256-character limit are tried.
  size_t i = line.find(' ');
  while (i != std::string_view::npos && i < limit) {
    while (i < limit && line[i] == ' ') ++i;
    if (i >= limit) break;
    size_t end = i;
    while (end < line.size() && line[end] != ' ') ++end;
    // A one-character field with no time after it, such as a one-letter word inside a long source
    // name, is passed over.
    if (end - i == 1 && TimeFollows(line, end)) return i;
    i = end;
  }
  return std::string_view::npos;
}

bool ValidDate(const LogDate& d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.month < 1 || d.month > 12 || d.day < 1) return false;
  int days = kDays[d.month - 1];
  // Gregorian rule: 2000 and 2024 have 29 February, 1900 and 2023 do not.
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  if (d.month == 2 && leap) days = 29;
  return d.day <= days;
}

}  // namespace

// out.source and out.message are views into line, so they stay valid only while the caller's text
// does.
bool ParseEventLogLine(std::string_view line, EventLogLine& out) {
  line = WithoutLineEnd(line);
  size_t col = LetterColumn(line);
  if (col == std::string_view::npos || col < 1) return false;
  std::string_view source = line.substr(0, col - 1);
  while (!source.empty() && source.back() == ' ') source.remove_suffix(1);
  out.source = source;
  out.letter = line[col];
  // " HH:MM:SS XXXXXXXX " after the letter.
  size_t t = col + 2;
  // Room for the blank, eight time characters, a blank, eight hex digits and the blank after them
  // is made sure of before any of them is indexed.
  if (line.size() < t + 8 + 1 + 8 + 1 || line[col + 1] != ' ') return false;
  if (!TwoDigits(line, t, out.hour) || line[t + 2] != ':' || !TwoDigits(line, t + 3, out.minute) ||
      line[t + 5] != ':' || !TwoDigits(line, t + 6, out.second) || line[t + 8] != ' ')
    return false;
  size_t h = t + 9;
  unsigned long thread = 0;
  size_t digits = 0;
  // As many hex digits as follow are read; "0000abcd" gives 0xabcd. Eight are required, as %08x
  // writes, and more are accepted.
  while (h + digits < line.size() && HexValue(line[h + digits]) >= 0) {
    thread = thread * 16 + static_cast<unsigned long>(HexValue(line[h + digits]));
    ++digits;
  }
  // The blank after the thread id is required, so a line that ends right after it fails; the
  // message itself may be empty.
  if (digits < 8 || h + digits >= line.size() || line[h + digits] != ' ') return false;
  out.thread = thread;
  out.message = line.substr(h + digits + 1);
  return true;
}

char EventLevelLetter(std::string_view line) {
  size_t col = LetterColumn(WithoutLineEnd(line));
  // Indexing the untrimmed line is fine, since trimming only removed characters from its end.
  return col == std::string_view::npos ? 0 : line[col];
}

EventKind EventKindOf(char letter) {
  switch (letter) {
    case 'I': return EventKind::Information;
    case 'W': return EventKind::Warning;
    case 'E': return EventKind::Error;
    case '*': return EventKind::Traces;
    case '!': return EventKind::System;
    default: return EventKind::Other;
  }
}

std::string EventLogFileName(const std::string& prefix, const LogDate& date) {
  char digits[32];
  // ((year % 100) + 100) % 100 stays in 0-99 for negative years too; prefix "tw" and 2024-03-05
  // give "tw240305.log".
  std::snprintf(digits, sizeof digits, "%02d%02d%02d.log", ((date.year % 100) + 100) % 100, date.month,
                date.day);
  return prefix + digits;
}

bool ParseEventLogFileName(std::string_view name, std::string_view prefix, LogDate& date) {
  // Exactly prefix, six characters and ".log": "tw24035.log" and "tw2403051.log" fail on length
  // alone.
  if (name.size() != prefix.size() + 6 + 4) return false;
  if (!StartsWithNoCase(name, prefix) || !EndsWithNoCase(name, ".log")) return false;
  int yy, mm, dd;
  size_t at = prefix.size();
  if (!TwoDigits(name, at, yy) || !TwoDigits(name, at + 2, mm) || !TwoDigits(name, at + 4, dd)) return false;
  // "49" gives 2049 and "50" gives 1950.
  LogDate d{yy < 50 ? 2000 + yy : 1900 + yy, mm, dd};
  if (!ValidDate(d)) return false;
  date = d;
  return true;
}

DayListing ListEventLogDays(const std::string& folder, const std::string& prefix, std::vector<EventLogDay>& days) {
  days.clear();
  DIR* dir = ::opendir(folder.c_str());
  // errno is read right after opendir: a missing folder or a path through a non-directory is
  // FolderMissing, anything else, such as no permission, FolderUnreadable. days was emptied above.
  if (!dir) return errno == ENOENT || errno == ENOTDIR ? DayListing::FolderMissing : DayListing::FolderUnreadable;
  int dirFd = ::dirfd(dir);
  while (struct dirent* entry = ::readdir(dir)) {
    LogDate date;
    if (!ParseEventLogFileName(entry->d_name, prefix, date)) continue;
    struct stat st;
    // Flags 0 follow symbolic links, so a link to a regular file counts with its target's size;
    // "." and ".." already failed the name test.
    if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    days.push_back({date, entry->d_name, static_cast<uint64_t>(st.st_size)});
  }
  ::closedir(dir);
  // Newest first; within one date the larger file first, then names in byte order, so std::unique
  // keeps the largest file of each day: "TW240305.LOG" of 10 bytes loses to "tw240305.log" of 900.
  std::sort(days.begin(), days.end(), [](const EventLogDay& a, const EventLogDay& b) {
    if (a.date != b.date) return a.date > b.date;
    if (a.size != b.size) return a.size > b.size;
    return a.fileName < b.fileName;
  });
  // unique compares neighbours only, which suffices because the sort put every entry of a date
  // together.
  days.erase(std::unique(days.begin(), days.end(),
                         [](const EventLogDay& a, const EventLogDay& b) { return a.date == b.date; }),
             days.end());
  return DayListing::Listed;
}

}  // namespace tw
