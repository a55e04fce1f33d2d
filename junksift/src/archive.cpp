// Archive copies of a collection in JQyymmdd.tmp, secured in the day
// files before QUIT or dropped, a dead session's leftovers dropped, and
// the tidying of each band's old day files.
#include "archive.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "appvalues.h"
#include "dayfilelock.h"
#include "eventlog.h"
#include "filterconfig.h"
#include "leftovers.h"
#include "platform/fsops.h"
#include "platform/paths.h"
#include "platform/textfmt.h"
#include "registry.h"
#include "textcase.h"
#include "twsystem.h"

TWMutex ArchiveMergeMutex;

namespace {

constexpr size_t kCopyBlock = 64 * 1024;

// The temporary day files live collections of this process hold (path to
// the number of holders). DropArchiveLeftovers keeps the lock for the
// whole of its pass, so a file is never registered while it is dropped.
TWMutex LiveTempMutex;
std::map<std::string, int> LiveTemps;

void HoldTemp(const std::string& path) {
  TWLock lock(LiveTempMutex);
  ++LiveTemps[path];
}

void ReleaseTemp(const std::string& path) {
  TWLock lock(LiveTempMutex);
  auto it = LiveTemps.find(path);
  if (it != LiveTemps.end() && --it->second <= 0) LiveTemps.erase(it);
}

// Holds a temporary file from before its open until the collection keeps
// it (Keep) or the append fails.
class TempHold {
 public:
  TempHold(std::string path, bool active) : m_path(std::move(path)), m_active(active) {
    if (m_active) HoldTemp(m_path);
  }
  ~TempHold() {
    if (m_active) ReleaseTemp(m_path);
  }
  TempHold(const TempHold&) = delete;
  TempHold& operator=(const TempHold&) = delete;
  void Keep() { m_active = false; }

 private:
  std::string m_path;
  bool m_active;
};

// The folder part of a path, with its final "/".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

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

// Removes a dead session's temporary file. Its copies are of messages the
// server still has: a collection sends QUIT only once its copies are
// secured and their temporary files let go, so a file left behind is a
// collection's that never sent it (or one whose copies are in the day file
// already). Merged, they came into the archive a second time when the next
// collection archived the same messages. The caller holds LiveTempMutex.
void DropLeftover(const std::string& path) {
  tw::UniqueFd from(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!from.valid()) return;
  // Another process still writing it keeps it.
  tw::FileLock fileLock;
  if (!fileLock.Acquire(from.get(), tw::FileLock::Exclusive, 1, 0)) return;
  const off_t size = FileSize(from.get());
  if (size > 0)
    CEventLog().LogEvent(LOG_INFO, "Dropped %lld bytes of archive copies left in %s: the server keeps their messages",
                         static_cast<long long>(size), path.c_str());
  fileLock.Release();
  from.reset();
  if (DeleteFileRetrying(path)) tw::SyncFolder(FolderOf(path));
}

}  // namespace

// ------------------------------------------------------------ copies

int ArchiveCopies::OpenTemp(const std::string& folder, const std::string& path) {
  // Another spelling of a kept folder finds its file by the resolved path:
  // a second open would not get the lock the first holds.
  auto kept = std::find_if(m_kept.begin(), m_kept.end(), [&](const KeptTemp& k) { return k.path == path; });
  if (kept != m_kept.end()) {
    struct stat st {};
    if (::fstat(kept->fd.get(), &st) == 0 && st.st_nlink > 0) return kept->fd.get();
    m_kept.erase(kept);  // removed meanwhile: made again below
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
    return -1;
  }
  lock.ReleaseWithClose();  // held while the descriptor is kept open
  m_kept.push_back(KeptTemp{folder, path, std::move(temp)});
  return m_kept.back().fd.get();
}

bool ArchiveCopies::Append(const std::string& folder, const std::string& spoolPath, time_t when) {
  // An empty folder setting would be the file-system root.
  if (folder.empty()) return false;
  const std::string day = DayFileName(when, ".tmp");
  // The temporary file of the last copy into this folder, when it is of
  // the same day and still in the folder (a folder removed meanwhile is
  // made again below, with a new file).
  std::string path;
  struct stat st {};
  off_t before = -1;  // the kept file's length, as its check found it
  auto kept = std::find_if(m_kept.begin(), m_kept.end(), [&](const KeptTemp& k) { return k.folder == folder; });
  if (kept != m_kept.end()) {
    if (kept->path.size() > day.size() && kept->path.compare(kept->path.size() - day.size(), day.size(), day) == 0 &&
        ::fstat(kept->fd.get(), &st) == 0 && st.st_nlink > 0) {
      path = kept->path;
      before = st.st_size;
    } else {
      m_kept.erase(kept);
    }
  }
  if (path.empty()) {
    tw::MakeFolders(folder);
    path = ResolvedFolder(folder) + day;
  }

  // The spool file first, so a message that cannot be read leaves no
  // temporary file behind.
  tw::UniqueFd spool(::open(spoolPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!spool.valid()) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to open %s", spoolPath.c_str());
    return false;
  }
  auto known = std::find_if(m_temps.begin(), m_temps.end(), [&](const Temp& t) { return t.path == path; });
  size_t index = static_cast<size_t>(known - m_temps.begin());
  TempHold hold(path, known == m_temps.end());
  const int temp = OpenTemp(folder, path);
  if (temp < 0) return false;
  if (before < 0) before = FileSize(temp);
  if (before < 0) return false;
  if (index == m_temps.size()) {
    m_temps.push_back(Temp{path, before, {}});
    hold.Keep();
  }

  if (!CopyRest(spool.get(), temp)) {
    // No half message stays behind.
    CEventLog().LogEvent(LOG_ERROR, "Unable to write %s", path.c_str());
    if (::ftruncate(temp, before) != 0) DebugX("archive", __LINE__);
    return false;
  }
  m_temps[index].spools.push_back(spoolPath);
  return true;
}

bool ArchiveCopies::CommitOne(const Temp& temp) {
  std::string target = temp.path.substr(0, temp.path.size() - 4) + ".txt";
  TWLock lock(ArchiveMergeMutex);
  tw::UniqueFd from(::open(temp.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // The writers' lock of the day file: a viewer deleting from it at the
  // same moment is waited for, and the file it leaves is the one appended
  // to.
  LockedDayFile to;
  if (from.valid()) to.Open(target, O_WRONLY | O_APPEND | O_CREAT, tw::FileLock::Exclusive);
  if (!from.valid() || !to.isOpen() || ::lseek(from.get(), temp.start, SEEK_SET) != temp.start) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to merge archive!");
    return false;
  }
  off_t before = FileSize(to.fd());
  if (before < 0 || !CopyRest(from.get(), to.fd()) || ::fdatasync(to.fd()) != 0 ||
      !tw::SyncFolder(FolderOf(target))) {
    // The day file keeps only whole messages.
    if (before >= 0 && ::ftruncate(to.fd(), before) != 0) DebugX("archive", __LINE__);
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

bool ArchiveCopies::Secure() {
  m_kept.clear();
  bool all = true;
  std::vector<Temp> left;
  for (const Temp& temp : m_temps) {
    bool secured = false;
    try {
      secured = CommitOne(temp);
      if (secured) DiscardOne(temp);
    } catch (...) {
      DebugX("archive", __LINE__);
    }
    if (secured) {
      ReleaseTemp(temp.path);
      m_secured.insert(m_secured.end(), temp.spools.begin(), temp.spools.end());
    } else {
      all = false;
      left.push_back(temp);
    }
  }
  m_temps = std::move(left);
  return all;
}

void ArchiveCopies::Merge(bool commit) {
  m_kept.clear();
  try {
    if (commit) Secure();
    for (const Temp& temp : m_temps) DiscardOne(temp);
  } catch (...) {
    DebugX("archive", __LINE__);
  }
  ReleaseAll();
}

ArchiveCopies::~ArchiveCopies() { ReleaseAll(); }

void ArchiveCopies::ReleaseAll() {
  m_kept.clear();
  for (const Temp& temp : m_temps) ReleaseTemp(temp.path);
  m_temps.clear();
}

std::vector<std::string> ArchiveCopies::TempFiles() const {
  std::vector<std::string> out;
  for (const Temp& t : m_temps) out.push_back(t.path);
  return out;
}

// ------------------------------------------------------------ leftovers

void DropArchiveFolderLeftovers(const std::string& folder) {
  try {
    if (folder.empty()) return;
    const std::string resolved = ResolvedFolder(folder);
    const std::vector<std::string> names = ListTempDayFiles(resolved);
    TWLock lock(LiveTempMutex);
    for (const std::string& name : names) {
      const std::string path = resolved + name;
      if (LiveTemps.count(path) == 0) DropLeftover(path);
    }
  } catch (...) {
    DebugX("archive", __LINE__);
  }
}

void DropArchiveLeftovers() {
  std::vector<std::string> done;
  for (const RatingBand& band : RatingBands) {
    if (band.archivePath.empty()) continue;
    std::string resolved = ResolvedFolder(band.archivePath);
    if (std::find(done.begin(), done.end(), resolved) != done.end()) continue;
    done.push_back(resolved);
    DropArchiveFolderLeftovers(resolved);
    // A day file's rewrite an archive viewer left when it was killed.
    RemoveRewriteLeftovers(resolved);
  }
}

// ------------------------------------------------------------ tidy

void TidyArchiveBand(int bandIndex, time_t now) {
  try {
    if (bandIndex < 0 || bandIndex >= kRatingBandCount) return;
    const std::string& folder = RatingBands[bandIndex].archivePath;
    // Never the file-system root for an empty setting.
    if (folder.empty()) return;
    const std::vector<DayFile> files = ListDayFiles(folder);
    TWDateTime today(now);
    const long todayNumber = DayNumber(today.year(), today.month(), today.day());
    for (const DayFile& file : files) {
      if (todayNumber - DayNumber(file.year, file.month, file.day) > FilterConfig.tidyDays) {
        std::string path = folder;
        if (path.back() != '/') path += '/';
        DeleteFileRetrying(path + file.name);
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
