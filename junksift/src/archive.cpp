// Archive copies of a collection in JQyymmdd.tmp, kept or dropped at its
// end, and the tidying of each band's old day files.
#include "archive.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "appvalues.h"
#include "eventlog.h"
#include "filterconfig.h"
#include "platform/fsops.h"
#include "platform/paths.h"
#include "platform/textfmt.h"
#include "registry.h"
#include "textcase.h"
#include "twsystem.h"

TWMutex ArchiveMergeMutex;

namespace {

constexpr size_t kCopyBlock = 64 * 1024;

// Days since 1970-01-01 of a calendar date (proleptic Gregorian), so that
// ages are whole calendar days whatever daylight saving does.
long DayNumber(int year, int month, int day) {
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yoe = year - era * 400;
  const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The folder resolved (symbolic links, "." and "..", doubled "/"), so two
// spellings of one folder give one temporary file path. The folder as
// given when it cannot be resolved.
std::string ResolvedFolder(const std::string& folder) {
  char buf[PATH_MAX];
  std::string out = ::realpath(folder.c_str(), buf) ? std::string(buf) : folder;
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

off_t FileSize(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Copies from `from` (from its current offset to its end) to the end of
// `to`. False on a read or write error.
bool CopyRest(int from, int to) {
  char block[kCopyBlock];
  for (;;) {
    ssize_t n = ::read(from, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!tw::WriteAll(to, block, static_cast<size_t>(n))) return false;
  }
}

}  // namespace

std::string DayFileName(time_t when, const char* extension) {
  TWDateTime t(when);
  return tw::StrFormatC("JQ%02d%02d%02d%s", t.year() % 100, t.month(), t.day(), extension ? extension : "");
}

bool ParseDayFileName(const std::string& name, int& year, int& month, int& day) {
  if (name.size() != 12) return false;
  if (!tw::StartsWithNoCase(name, "jq") || !tw::EndsWithNoCase(name, ".txt")) return false;
  for (size_t i = 2; i < 8; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  auto two = [&](size_t i) { return (name[i] - '0') * 10 + (name[i + 1] - '0'); };
  int yy = two(2);
  year = 1900 + yy + (yy < 50 ? 100 : 0);
  month = two(4);
  day = two(6);
  return true;
}

bool DeleteFileRetrying(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
  for (int i = 1; i <= kDeleteRetryTries; ++i) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
      CEventLog().LogEvent(LOG_INFO, "Deleted %s", path.c_str());
      return true;
    }
    if (i < kDeleteRetryTries) tw::SleepMs(kDeleteRetryPauseMs);
  }
  CEventLog().LogEvent(LOG_ERROR, "Unable to delete %s", path.c_str());
  return false;
}

// ------------------------------------------------------------ copies

bool ArchiveCopies::Append(const std::string& folder, const std::string& spoolPath, time_t when) {
  // An empty folder setting would be the file-system root.
  if (folder.empty()) return false;
  tw::MakeFolders(folder);
  std::string path = ResolvedFolder(folder) + DayFileName(when, ".tmp");

  // The spool file first, so a message that cannot be read leaves no
  // temporary file behind.
  tw::UniqueFd spool(::open(spoolPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!spool.valid()) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to open %s", spoolPath.c_str());
    return false;
  }
  tw::UniqueFd temp;
  tw::FileLock lock;
  for (int i = 1; i <= kArchiveOpenTries; ++i) {
    temp = tw::UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (temp.valid() && lock.Acquire(temp.get(), tw::FileLock::Exclusive, 1, 0)) break;
    lock.Release();
    temp.reset();
    if (i < kArchiveOpenTries) tw::SleepMs(kArchiveOpenPauseMs);
  }
  if (!temp.valid()) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to create/open %s", path.c_str());
    return false;
  }
  off_t before = FileSize(temp.get());
  if (before < 0) return false;
  auto known = std::find_if(m_temps.begin(), m_temps.end(), [&](const Temp& t) { return t.path == path; });
  if (known == m_temps.end()) m_temps.push_back(Temp{path, before});

  if (!CopyRest(spool.get(), temp.get())) {
    // No half message stays behind.
    CEventLog().LogEvent(LOG_ERROR, "Unable to write %s", path.c_str());
    if (::ftruncate(temp.get(), before) != 0) DebugX("archive", __LINE__);
    return false;
  }
  return true;
}

bool ArchiveCopies::CommitOne(const Temp& temp) {
  std::string target = temp.path.substr(0, temp.path.size() - 4) + ".txt";
  TWLock lock(ArchiveMergeMutex);
  tw::UniqueFd from(::open(temp.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  tw::UniqueFd to(::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!from.valid() || !to.valid() || ::lseek(from.get(), temp.start, SEEK_SET) != temp.start) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to merge archive!");
    return false;
  }
  off_t before = FileSize(to.get());
  if (before < 0 || !CopyRest(from.get(), to.get())) {
    // The day file keeps only whole messages.
    if (before >= 0 && ::ftruncate(to.get(), before) != 0) DebugX("archive", __LINE__);
    CEventLog().LogEvent(LOG_ERROR, "Unable to merge archive!");
    return false;
  }
  return true;
}

void ArchiveCopies::DiscardOne(const Temp& temp) {
  if (temp.start == 0) {
    DeleteFileRetrying(temp.path);
    return;
  }
  if (::truncate(temp.path.c_str(), temp.start) != 0 && errno != ENOENT)
    CEventLog().LogEvent(LOG_ERROR, "Unable to write %s", temp.path.c_str());
}

void ArchiveCopies::Merge(bool commit) {
  try {
    for (const Temp& temp : m_temps) {
      if (commit) CommitOne(temp);
      DiscardOne(temp);
    }
  } catch (...) {
    DebugX("archive", __LINE__);
  }
  m_temps.clear();
}

std::vector<std::string> ArchiveCopies::TempFiles() const {
  std::vector<std::string> out;
  for (const Temp& t : m_temps) out.push_back(t.path);
  return out;
}

// ------------------------------------------------------------ tidy

void TidyArchiveBand(int bandIndex, time_t now) {
  try {
    if (bandIndex < 0 || bandIndex >= kRatingBandCount) return;
    const std::string& folder = RatingBands[bandIndex].archivePath;
    // Never the file-system root for an empty setting.
    if (folder.empty()) return;
    std::vector<std::string> names;
    for (TWDir dir(folder.c_str(), "jq*.txt"); !dir.atEnd(); dir.moveNext())
      if (!dir.isDir()) names.emplace_back(dir.fileName());
    TWDateTime today(now);
    const long todayNumber = DayNumber(today.year(), today.month(), today.day());
    for (const std::string& name : names) {
      int year = 0, month = 0, day = 0;
      if (!ParseDayFileName(name, year, month, day)) continue;
      if (todayNumber - DayNumber(year, month, day) > FilterConfig.tidyDays) {
        std::string path = folder;
        if (path.back() != '/') path += '/';
        DeleteFileRetrying(path + name);
      }
    }
  } catch (...) {
    DebugX("archive", __LINE__);
  }
}

void TidyArchives(time_t now) {
  try {
    const int today = TWDateTime(now).dayOfYear();
    if (today == FilterConfig.lastReportDay) return;
    if (FilterConfig.tidy)
      for (int b = 0; b < kRatingBandCount; ++b) TidyArchiveBand(b, now);
    CRegistry key;
    if (!key.CreateKey(SettingsCollection, "hmpro", "/", true)) return;
    key.SetValue("LastReportDay", today);
    key.CloseKey();
    FilterConfig.lastReportDay = today;
  } catch (...) {
    DebugX("archive", __LINE__);
  }
}
