// TWDateTime fields and comparisons, TWDir's wildcard folder scan, and
// TWFile's exists, remove, rename and copy.
#include "twsystem.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fsops.h"
#include "platform/paths.h"
#include "utilities.h"

TWDateTime::TWDateTime(int year, int month, int day, int hour, int minute, int second) {
  setYMD(year, month, day);
  // Time of day is added as plain seconds to the midnight setYMD found: 13:05:00 adds 47100.
  m_time += static_cast<time_t>(hour) * 3600 + minute * 60 + second;
}

void TWDateTime::setYMD(int year, int month, int day) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // -1 lets mktime decide whether daylight saving applies; mktime also carries out-of-range
  // fields, so month 13 becomes January of the next year.
  tm.tm_isdst = -1;
  m_time = mktime(&tm);
}

struct tm TWDateTime::getLocalTime() const {
  struct tm tm = {};
  localtime_r(&m_time, &tm);
  return tm;
}

struct tm TWDateTime::getGMTime() const {
  struct tm tm = {};
  gmtime_r(&m_time, &tm);
  return tm;
}

TWDateTime TWDateTime::currentDate() {
  TWDateTime now;
  TWDateTime d;
  // Rebuilding from the local date fields drops the time of day.
  d.setYMD(now.year(), now.month(), now.day());
  return d;
}

TWDir::TWDir(const char* folder, const char* pattern)
    : m_folder(folder ? folder : ""), m_pattern(pattern ? pattern : "*") {
  // An empty folder scans the current directory.
  m_dir = opendir(m_folder.empty() ? "." : m_folder.c_str());
  // Positions on the first matching entry, so atEnd is meaningful at once; a folder that cannot be
  // opened is at its end.
  if (m_dir) moveNext();
}

TWDir::~TWDir() {
  if (m_dir) closedir(static_cast<DIR*>(m_dir));
}

bool TWDir::moveNext() {
  // Cleared first so atEnd turns true once the entries run out.
  m_valid = false;
  if (!m_dir) return false;
  while (struct dirent* e = readdir(static_cast<DIR*>(m_dir))) {
    std::string name = e->d_name;
    if (!WildcardMatch(name.data(), m_pattern.c_str(), nullptr)) continue;
    m_name = name;
    // An entry that cannot be examined (gone since readdir) is passed over and the scan goes on.
    if (LoadCurrent()) {
      m_valid = true;
      return true;
    }
  }
  return false;
}

bool TWDir::LoadCurrent() {
  struct stat st;
  int dfd = dirfd(static_cast<DIR*>(m_dir));
  // AT_SYMLINK_NOFOLLOW describes a link itself, so a link to a folder does not count as a folder.
  if (fstatat(dfd, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  m_isDir = S_ISDIR(st.st_mode);
  m_mtime = st.st_mtime;
  m_size = st.st_size;
  return true;
}

bool TWDir::mkdir(const char* path) {
  return path && ::mkdir(path, 0777) == 0;
}

bool TWFile::exists(const char* path) {
  struct stat st;
  return path && ::stat(path, &st) == 0;
}

bool TWFile::remove(const char* path) {
  return path && ::unlink(path) == 0;
}

bool TWFile::rename(const char* from, const char* to) {
  return from && to && tw::RenameNoReplace(from, to);
}

bool TWFile::copy(const char* from, const char* to) {
  if (!from || !to) return false;
  std::string data;
  // The whole source is read into memory before the target is written.
  if (!tw::ReadFileContents(from, data)) return false;
  return tw::ReplaceFileContents(to, data);
}

bool TWFile::removeRetry(const char* path, int tries, int intervalMs) {
  for (int i = 0; i < tries; ++i) {
    if (path && ::unlink(path) == 0) return true;
    // A file that does not exist fails at once, without further tries; tries of 0 or less fail
    // without trying.
    if (errno == ENOENT) return false;
    tw::SleepMs(intervalMs);
  }
  return false;
}

void convertSeparatorsToInternal(std::string&) {}
void convertSeparatorsToLocal(std::string&) {}
