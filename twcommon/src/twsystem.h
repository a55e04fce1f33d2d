// The maker's small system classes: a point in time (TWDateTime), a scan
// of one folder by wildcard pattern (TWDir) and file operations (TWFile).
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "twexport.h"

class TW_EXPORT TWDateTime {
 public:
  TWDateTime() : m_time(time(nullptr)) {}
  TWDateTime(time_t t) : m_time(t) {}
  TWDateTime(int year, int month, int day, int hour, int minute, int second);

  TWDateTime& operator=(time_t t) {
    m_time = t;
    return *this;
  }

  // Local midnight of that day (month 1-12); daylight saving as mktime
  // decides.
  void setYMD(int year, int month, int day);

  int year() const { return getLocalTime().tm_year + 1900; }
  int month() const { return getLocalTime().tm_mon + 1; }
  int day() const { return getLocalTime().tm_mday; }
  int hour() const { return getLocalTime().tm_hour; }
  int minute() const { return getLocalTime().tm_min; }
  int second() const { return getLocalTime().tm_sec; }
  int dayOfYear() const { return getLocalTime().tm_yday; }
  struct tm getLocalTime() const;
  struct tm getGMTime() const;

  // (t - this) / 86400, truncated toward zero.
  long daysTo(time_t t) const { return static_cast<long>((t - m_time) / 86400); }

  static TWDateTime currentTime() { return TWDateTime(); }
  // Local midnight of today.
  static TWDateTime currentDate();

  time_t value() const { return m_time; }
  operator time_t() const { return m_time; }

  bool operator<(const TWDateTime& o) const { return m_time < o.m_time; }
  bool operator>(const TWDateTime& o) const { return m_time > o.m_time; }
  bool operator<=(const TWDateTime& o) const { return m_time <= o.m_time; }
  bool operator>=(const TWDateTime& o) const { return m_time >= o.m_time; }
  bool operator==(const TWDateTime& o) const { return m_time == o.m_time; }
  bool operator!=(const TWDateTime& o) const { return m_time != o.m_time; }
  bool operator==(time_t t) const { return m_time == t; }
  bool operator!=(time_t t) const { return m_time != t; }

 private:
  time_t m_time;
};

// Scans one folder and yields the entries whose names match the pattern
// (WildcardMatch, any case). "." and ".." count as entries.
class TW_EXPORT TWDir {
 public:
  TWDir(const char* folder, const char* pattern);
  virtual ~TWDir();
  TWDir(const TWDir&) = delete;
  TWDir& operator=(const TWDir&) = delete;

  bool moveNext();
  bool atEnd() const { return !m_valid; }
  const char* fileName() const { return m_name.c_str(); }
  bool isDir() const { return m_isDir; }
  time_t lastModified() const { return m_mtime; }
  long long size() const { return m_size; }

  // Creates one folder level; false when it exists already or cannot be
  // made.
  static bool mkdir(const char* path);

 private:
  bool LoadCurrent();

  std::string m_folder;
  std::string m_pattern;
  void* m_dir = nullptr;  // DIR*
  bool m_valid = false;
  std::string m_name;
  bool m_isDir = false;
  time_t m_mtime = 0;
  long long m_size = 0;
};

class TW_EXPORT TWFile {
 public:
  static bool exists(const char* path);
  static bool remove(const char* path);
  // Fails when `to` exists.
  static bool rename(const char* from, const char* to);
  // Replaces an existing target.
  static bool copy(const char* from, const char* to);
  // remove with retries (a file another thread or program still holds).
  static bool removeRetry(const char* path, int tries, int intervalMs);
};

// Path separators are "/" throughout; these leave the path as it is.
TW_EXPORT void convertSeparatorsToInternal(std::string& path);
TW_EXPORT void convertSeparatorsToLocal(std::string& path);
