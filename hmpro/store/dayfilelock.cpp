// LockedDayFile: opening a day file under the writers' lock, again when it
// was replaced while the lock was awaited.
#include "dayfilelock.h"

#include <fcntl.h>
#include <sys/stat.h>

LockedDayFile::Result LockedDayFile::Open(const std::string& path, int flags, tw::FileLock::Mode mode, int tries,
                                          int pauseMs, int createMode) {
  Close();
  if (tries < 1) tries = 1;
  for (int attempt = 1;; ++attempt) {
    tw::RegularOpen how = tw::RegularOpen::Failed;
    tw::UniqueFd fd = tw::OpenRegularFile(path.c_str(), flags | O_NOFOLLOW, createMode, &how);
    if (!fd.valid()) {
      if (how == tw::RegularOpen::Missing) return Result::Missing;
      if (how == tw::RegularOpen::NotRegular) return Result::NotRegular;
      return Result::Failed;
    }
    if (m_lock.Acquire(fd.get(), mode, 1, 0)) {
      struct stat held {}, named {};
      if (::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        m_fd = std::move(fd);
        m_path = path;
        return Result::Locked;
      }
      // Replaced (or removed) while the lock was awaited: the next try
      // opens what the path names now.
      m_lock.Release();
    }
    if (attempt >= tries) return Result::Busy;
    tw::SleepMs(pauseMs);
  }
}

void LockedDayFile::Close() {
  m_lock.Release();
  m_fd.reset();
  m_path.clear();
}
