// File-system operations that stand in for Windows behaviours:
// sharing modes (file locks), rename that never replaces, and writes
// that replace a file whole or not at all.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "twexport.h"

namespace tw {

// An owned file descriptor, closed when the object goes.
class TW_EXPORT UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : m_fd(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int m_fd = -1;
};

// A whole-file lock (flock: tied to the open file description, so it is
// not dropped when another descriptor of the same file is closed, and two
// opens in one process exclude each other like two processes do).
// Shared stands in for "deny write", Exclusive for "deny read".
class TW_EXPORT FileLock {
 public:
  enum Mode { Shared, Exclusive };

  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Tries to lock fd, `tries` times `intervalMs` apart (tries < 1 counts as
  // 1). True when locked.
  bool Acquire(int fd, Mode mode, int tries, int intervalMs);
  void Release();
  // For a descriptor about to be closed: closing it releases the lock,
  // so it is only forgotten here (one system call less).
  void ReleaseWithClose() { m_fd = -1; }
  bool held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// Opens path with flags (O_CLOEXEC added), retrying `tries` times
// `intervalMs` apart while the open fails for a reason other than the file
// missing. Returns an invalid descriptor on failure (errno kept).
TW_EXPORT UniqueFd OpenRetry(const char* path, int flags, int mode, int tries, int intervalMs);

// How OpenRegularFile ended.
enum class RegularOpen {
  Opened,
  Missing,     // no such file (or a folder on its path is missing)
  NotRegular,  // a FIFO, device, socket or folder of that name
  Failed,      // any other error (errno kept)
};
// Opens path with flags (O_CLOEXEC added) only when it is a regular file:
// the open itself does not wait (O_NONBLOCK, cleared again once the file
// is known to be regular), so a FIFO or device of that name never hangs
// the caller, and anything but a regular file is closed again unread.
// With O_NOFOLLOW in flags a symbolic link of that name is refused too
// (NotRegular). *how, when given, tells how it ended.
TW_EXPORT UniqueFd OpenRegularFile(const char* path, int flags, int mode = 0,
                                   RegularOpen* how = nullptr);

// Renames old to new only when new does not exist (renameat2 with
// RENAME_NOREPLACE; link + unlink where the file system lacks it).
TW_EXPORT bool RenameNoReplace(const char* from, const char* to);

// Writes data to a temporary file beside path, flushes it to disk and
// renames it over path: readers see the old file or the new one, never a
// mixture (a ReplacingFile that keeps the old file's mode). False (and
// path untouched) on any failure.
TW_EXPORT bool ReplaceFileContents(const std::string& path, const std::string& data);

// Reads a whole file. False when it cannot be opened or read.
TW_EXPORT bool ReadFileContents(const std::string& path, std::string& data);
// Reads an open file from its start to its end in as few reads as its
// size allows (the offset of fd is not used or moved). False on error.
TW_EXPORT bool ReadFdContents(int fd, std::string& data);

// A whole file read into memory that one reader keeps from file to file
// (the filter's message view reads every spool file into its own): the
// room a file leaves stays for the next one, so a file that fits is read
// with one pread, and nothing is allocated, cleared or touched for the
// first time. Room above keptRoom (what a rare big file needed) is given
// back at Clear. Used by one thread at a time.
class TW_EXPORT ReadBuffer {
 public:
  explicit ReadBuffer(size_t keptRoom) : m_keptRoom(keptRoom) {}
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  // Reads an open file from its start to its end, as ReadFdContents
  // does, in place of the text held before. False on error (text empty).
  bool ReadFd(int fd);
  // The text of the last read; valid until the next ReadFd or Clear.
  std::string_view Text() const { return std::string_view(m_data.get(), m_size); }
  // Forgets the text, and the room when it is above keptRoom.
  void Clear();
  // The bytes held for reading (kept or not).
  size_t Room() const { return m_room; }

 private:
  std::unique_ptr<char[]> m_data;  // m_room bytes, the first m_size the text
  size_t m_room = 0;
  size_t m_size = 0;
  size_t m_keptRoom;
};

// Writes all of len bytes to fd, retrying short writes. False on error.
TW_EXPORT bool WriteAll(int fd, const void* data, size_t len);

// Flushes a folder's entries to disk (fsync of the folder), so a file
// created, renamed or removed in it stays so after a power cut. False
// when the folder cannot be opened or flushed.
TW_EXPORT bool SyncFolder(const std::string& folder);

// Sleeps for ms milliseconds.
TW_EXPORT void SleepMs(int ms);

}  // namespace tw
