// LockedDayFile: a day file opened under the lock that every writer of it
// takes, in whichever program it runs: the archive merge that appends a
// collection's copies, and the archive viewer that deletes a message (by
// writing the file anew and renaming it over the old one) or appends a
// copied one. A writer that waited for the lock while the file was
// replaced finds that the path names another file by then, and opens the
// new one; so an append made at the moment of a delete lands in the file
// that stays, and nothing is lost.
#pragma once

#include <string>

#include "platform/fsops.h"

// How long a writer waits for the lock: 10 seconds, longer than a delete
// from a large day file takes.
inline constexpr int kDayFileLockTries = 500;
inline constexpr int kDayFileLockPauseMs = 20;

class LockedDayFile {
 public:
  enum class Result { Locked, Missing, NotRegular, Busy, Failed };

  LockedDayFile() = default;
  LockedDayFile(const LockedDayFile&) = delete;
  LockedDayFile& operator=(const LockedDayFile&) = delete;
  ~LockedDayFile() { Close(); }

  // Opens path with flags (O_NOFOLLOW and O_CLOEXEC added; only a regular
  // file) and locks it (Exclusive for writers, Shared for a reader that
  // wants whole messages only), trying `tries` times `pauseMs` apart. Once
  // locked, the descriptor must still be the file the path names; when it
  // was replaced or removed meanwhile the open starts again.
  Result Open(const std::string& path, int flags, tw::FileLock::Mode mode, int tries = kDayFileLockTries,
              int pauseMs = kDayFileLockPauseMs, int createMode = 0600);
  bool isOpen() const { return m_fd.valid(); }
  int fd() const { return m_fd.get(); }
  const std::string& path() const { return m_path; }
  // Lets go of the lock and the file.
  void Close();

 private:
  std::string m_path;
  tw::UniqueFd m_fd;
  tw::FileLock m_lock;
};
