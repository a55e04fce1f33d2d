// Day files: the archive folders' files of stored messages, one file per
// local date, their names and the walk over a folder's day files.
//
//   JQyymmdd.tmp   the copies of the running collection
//   JQyymmdd.txt   the day file proper, read by the archive viewer
//
// Both hold stored messages one after another, byte for byte as the spool
// file holds them.
#pragma once

#include <ctime>
#include <string>
#include <vector>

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

// A temporary day file's name as DayFileName makes it: "JQ", six digits,
// ".tmp".
bool IsTempDayFileName(const std::string& name);

// A day file of a folder and the date its name gives.
struct DayFile {
  std::string name;
  int year = 0;
  int month = 0;
  int day = 0;
};

// The day files of a folder: its files (not folders) matching "jq*.txt"
// whose names ParseDayFileName reads, in the order the folder lists them.
std::vector<DayFile> ListDayFiles(const std::string& folder);

// The temporary day files of a folder (IsTempDayFileName, not folders),
// by name.
std::vector<std::string> ListTempDayFiles(const std::string& folder);

// Removes a file in up to kDeleteRetryTries tries. A missing file is left
// alone without a log line; otherwise logs "Deleted %s" or "Unable to
// delete %s". True when the file is gone.
bool DeleteFileRetrying(const std::string& path);
