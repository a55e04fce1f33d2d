// Archives: each rating band can keep a copy of the messages that fall
// into it, in day files of its archive folder ("ArchivePath%d").
//
//   JQyymmdd.tmp   the copies of the running collection
//   JQyymmdd.txt   the day file proper, read by the archive viewer
//
// Both hold stored messages one after another, byte for byte as the spool
// file holds them. A collection's copies reach the day files only when the
// server confirmed its QUIT; otherwise they are discarded. A session only
// ever touches the bytes it wrote itself: a temporary file left by a
// session that crashed (or anything else in the folder) is never merged
// and never deleted.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "twmutex.h"

// Held while one temporary file is appended to its day file.
extern TWMutex ArchiveMergeMutex;

// Tries of the temporary day file's open, and the pause between them.
inline constexpr int kArchiveOpenTries = 20;
inline constexpr int kArchiveOpenPauseMs = 100;
// DeleteFileRetrying's tries and pause.
inline constexpr int kDeleteRetryTries = 10;
inline constexpr int kDeleteRetryPauseMs = 50;

// "JQyymmdd" and the extension (".tmp" or ".txt") for the local date of
// `when`.
std::string DayFileName(time_t when, const char* extension);

// A tidy-able day file name: "jq", exactly six digits, ".txt", any case.
// Gives the year (two-digit years below 50 are 20xx, others 19xx), month
// and day as written.
bool ParseDayFileName(const std::string& name, int& year, int& month, int& day);

// Removes a file in up to kDeleteRetryTries tries. A missing file is left
// alone without a log line; otherwise logs "Deleted %s" or "Unable to
// delete %s". True when the file is gone.
bool DeleteFileRetrying(const std::string& path);

// The archive copies one collection made: which temporary day files it
// appended to, and where its own bytes start in each.
class ArchiveCopies {
 public:
  ArchiveCopies() = default;
  ArchiveCopies(const ArchiveCopies&) = delete;
  ArchiveCopies& operator=(const ArchiveCopies&) = delete;

  // Appends the bytes of the spool file to folder's temporary day file for
  // the local date of `when`. False (logged) when either file could not be
  // opened or the copy failed; the temporary file then holds no part of
  // the message.
  bool Append(const std::string& folder, const std::string& spoolPath, time_t when);

  // commit: appends the collection's copies to their day files (each
  // temporary file once, whichever bands share its folder). Then, in every
  // case, the copies are discarded: a temporary file this collection made
  // is deleted, one that held older bytes is cut back to them. A day file
  // that cannot be appended to is logged "Unable to merge archive!" and
  // left as it was.
  void Merge(bool commit);

  // The temporary files holding copies of this collection.
  std::vector<std::string> TempFiles() const;

 private:
  struct Temp {
    std::string path;  // folder (resolved) + "JQyymmdd.tmp"
    off_t start = 0;   // bytes before this offset are not ours
  };
  bool CommitOne(const Temp& temp);
  void DiscardOne(const Temp& temp);

  std::vector<Temp> m_temps;
};

// At the start of every session: once a day (per "LastReportDay") deletes
// the day files older than "TidyDays" in every band's folder when "Tidy"
// is on, and records the day.
void TidyArchives(time_t now = time(nullptr));
// The tidy of one band's folder (band index 0 to 4).
void TidyArchiveBand(int bandIndex, time_t now = time(nullptr));
