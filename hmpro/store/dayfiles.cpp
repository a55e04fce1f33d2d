// Day files: their names, the walk over a folder's day files, and the
// retrying delete of one.
#include "dayfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "eventlog.h"
#include "platform/fsops.h"
#include "platform/textfmt.h"
#include "textcase.h"
#include "twsystem.h"

// The year is written as year modulo 100, so 1 January 2003 gives "JQ030101" followed by the
// extension; a null extension adds nothing.
std::string DayFileName(time_t when, const char* extension) {
  TWDateTime t(when);
  return tw::StrFormatC("JQ%02d%02d%02d%s", t.year() % 100, t.month(), t.day(), extension ? extension : "");
}

// The prefix and ".txt" may be in any letter case; only the six date characters are checked, for
// being digits, and month and day come back as written.
bool ParseDayFileName(const std::string& name, int& year, int& month, int& day) {
  if (name.size() != 12) return false;
  if (!tw::StartsWithNoCase(name, "jq") || !tw::EndsWithNoCase(name, ".txt")) return false;
  for (size_t i = 2; i < 8; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  auto two = [&](size_t i) { return (name[i] - '0') * 10 + (name[i + 1] - '0'); };
  int yy = two(2);
  // "JQ030101.txt" gives yy 3, so the year is 1900+3+100 = 2003; "jq991231.TXT" gives yy 99, so
  // the year is 1999.
  year = 1900 + yy + (yy < 50 ? 100 : 0);
  month = two(4);
  day = two(6);
  return true;
}

bool IsTempDayFileName(const std::string& name) {
  // Unlike ParseDayFileName, "JQ" and ".tmp" must match the letter case DayFileName writes.
  if (name.size() != 12 || name.compare(0, 2, "JQ") != 0 || name.compare(8, 4, ".tmp") != 0) return false;
  for (size_t i = 2; i < 8; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

std::vector<DayFile> ListDayFiles(const std::string& folder) {
  std::vector<DayFile> files;
  for (TWDir dir(folder.c_str(), "jq*.txt"); !dir.atEnd(); dir.moveNext()) {
    if (dir.isDir()) continue;
    DayFile file;
    file.name = dir.fileName();
    // Names the folder pattern lets through but ParseDayFileName rejects (wrong length,
    // non-digits) are dropped; the rest keep the folder's order.
    if (ParseDayFileName(file.name, file.year, file.month, file.day)) files.push_back(std::move(file));
  }
  return files;
}

std::vector<std::string> ListTempDayFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (TWDir dir(folder.c_str(), "JQ*.tmp"); !dir.atEnd(); dir.moveNext())
    if (!dir.isDir() && IsTempDayFileName(dir.fileName())) names.emplace_back(dir.fileName());
  // Sorted bytewise by name.
  std::sort(names.begin(), names.end());
  return names;
}

bool DeleteFileRetrying(const std::string& path) {
  struct stat st {};
  // Only a missing file skips the tries, and it is not logged; any other lstat failure still goes
  // on to unlink.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
  for (int i = 1; i <= kDeleteRetryTries; ++i) {
    // ENOENT here means the file went away between tries; that counts as deleted and is logged as
    // such.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
      CEventLog().LogEvent(LOG_INFO, "Deleted %s", path.c_str());
      return true;
    }
    // There is no pause after the last try, so a failure waits kDeleteRetryTries-1 pauses, 9 × 50
    // ms with the defaults.
    if (i < kDeleteRetryTries) tw::SleepMs(kDeleteRetryPauseMs);
  }
  CEventLog().LogEvent(LOG_ERROR, "Unable to delete %s", path.c_str());
  return false;
}
