// File locks with retries, opening with retries, opening regular files
// only, rename without replace, whole-file reads and all-or-nothing
// writes, and folder flushes.
#include "platform/fsops.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/replacingfile.h"

namespace tw {

void UniqueFd::reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

void SleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool FileLock::Acquire(int fd, Mode mode, int tries, int intervalMs) {
  Release();
  if (fd < 0) return false;
  if (tries < 1) tries = 1;
  int op = (mode == Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  for (int i = 0; i < tries; ++i) {
    if (::flock(fd, op) == 0) {
      m_fd = fd;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (i + 1 < tries) SleepMs(intervalMs);
  }
  return false;
}

void FileLock::Release() {
  if (m_fd >= 0) ::flock(m_fd, LOCK_UN);
  m_fd = -1;
}

UniqueFd OpenRetry(const char* path, int flags, int mode, int tries, int intervalMs) {
  if (tries < 1) tries = 1;
  for (int i = 0; i < tries; ++i) {
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno == ENOENT || errno == ENOTDIR || errno == EEXIST || errno == ENAMETOOLONG)
      break;
    if (i + 1 < tries) SleepMs(intervalMs);
  }
  return UniqueFd();
}

UniqueFd OpenRegularFile(const char* path, int flags, int mode, RegularOpen* how) {
  RegularOpen ignored;
  RegularOpen& result = how ? *how : ignored;
  struct stat st;
  // Looked at before the open: opening a FIFO for writing without a
  // reader fails, which would hide what it is. With O_NOFOLLOW a link is
  // itself what is looked at.
  int looked = (flags & O_NOFOLLOW) ? ::lstat(path, &st) : ::stat(path, &st);
  if (looked == 0 && !S_ISREG(st.st_mode)) {
    result = RegularOpen::NotRegular;
    errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
    return UniqueFd();
  }
  UniqueFd fd(::open(path, flags | O_CLOEXEC | O_NONBLOCK, mode));
  if (!fd.valid()) {
    result = errno == ENOENT || errno == ENOTDIR ? RegularOpen::Missing : RegularOpen::Failed;
    return fd;
  }
  if (::fstat(fd.get(), &st) != 0) {
    result = RegularOpen::Failed;
    return UniqueFd();
  }
  if (!S_ISREG(st.st_mode)) {  // put there between the two looks
    result = RegularOpen::NotRegular;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return UniqueFd();
  }
  if ((flags & O_NONBLOCK) == 0) {
    int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
      result = RegularOpen::Failed;
      return UniqueFd();
    }
  }
  result = RegularOpen::Opened;
  return fd;
}

bool RenameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: link fails when the target exists.
  if (::link(from, to) != 0) return false;
  ::unlink(from);
  return true;
}

bool WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool SyncFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && ::fsync(fd.get()) == 0;
}

bool ReplaceFileContents(const std::string& path, const std::string& data) {
  std::string tmp = ReplacingFile::TempBeside(path);
  if (tmp.empty()) return false;
  ReplacingFile file(path, tmp, 0644);
  if (!file.valid()) return false;
  file.KeepTargetMode();
  return file.Write(data) && file.Commit() == ReplacingFile::Outcome::Replaced;
}

bool ReadFileContents(const std::string& path, std::string& data) {
  data.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    data.append(buf, static_cast<size_t>(n));
  }
}

namespace {

// A regular file reads short only at its end: a read that comes back
// short shows the end, so a file that did not change needs no further
// call. The room first offered is the storage's own when it holds at
// least kFirstReadMin bytes (one call and no fstat for a file that fits);
// otherwise, and when a read fills the room, the room is sized from fstat
// (one byte more than the size), and doubled when the file grew past it.
// Storage gives Offer() (the room first offered, within what it holds),
// Data() and Resize(room, keep) (at least room bytes, the first keep
// kept; returns the room it holds).
constexpr size_t kFirstReadMin = 1024;

template <typename Storage>
bool ReadWhole(int fd, Storage& storage, size_t& have) {
  have = 0;
  size_t room = storage.Offer();
  bool sized = false;
  auto sizeFromFile = [&]() {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
    room = storage.Resize(std::max(size, have + 1), have);
    sized = true;
    return true;
  };
  if (room < kFirstReadMin && !sizeFromFile()) return false;
  for (;;) {
    if (have == room) {
      if (sized) {
        room = storage.Resize(room * 2, have);
      } else if (!sizeFromFile()) {
        return false;
      }
    }
    const size_t asked = room - have;
    ssize_t n = ::pread(fd, storage.Data() + have, asked, static_cast<off_t>(have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    have += static_cast<size_t>(n);
    if (n == 0 || static_cast<size_t>(n) < asked) return true;
  }
}

// A string's room is offered up to kStringFirstReadMax: a string is
// cleared by resizing, and a large room cleared for a small file costs
// more than the fstat.
constexpr size_t kStringFirstReadMax = 32 * 1024;

struct StringStorage {
  std::string& s;
  size_t Offer() {
    const size_t room = std::min(s.capacity(), kStringFirstReadMax);
    if (room >= kFirstReadMin) s.resize(room);
    return room;
  }
  char* Data() { return s.data(); }
  size_t Resize(size_t room, size_t) {
    s.resize(room);
    return room;
  }
};

// A ReadBuffer's room, never cleared: growing keeps only the bytes read,
// and takes at least twice the room before (at least
// kReadBufferRoomMin), so that a run of growing files settles quickly.
constexpr size_t kReadBufferRoomMin = 64 * 1024;

struct ReadBufferStorage {
  std::unique_ptr<char[]>& data;
  size_t& room;
  size_t Offer() const { return room; }
  char* Data() { return data.get(); }
  size_t Resize(size_t wanted, size_t keep) {
    if (wanted <= room) return room;
    const size_t grown = std::max({wanted, 2 * room, kReadBufferRoomMin});
    auto bytes = std::make_unique_for_overwrite<char[]>(grown);
    if (keep) std::memcpy(bytes.get(), data.get(), keep);
    data = std::move(bytes);
    room = grown;
    return room;
  }
};

}  // namespace

bool ReadFdContents(int fd, std::string& data) {
  data.clear();
  StringStorage storage{data};
  size_t have = 0;
  if (!ReadWhole(fd, storage, have)) {
    data.clear();
    return false;
  }
  data.resize(have);
  return true;
}

bool ReadBuffer::ReadFd(int fd) {
  m_size = 0;
  ReadBufferStorage storage{m_data, m_room};
  size_t have = 0;
  if (!ReadWhole(fd, storage, have)) return false;
  m_size = have;
  return true;
}

void ReadBuffer::Clear() {
  m_size = 0;
  if (m_room > m_keptRoom) {
    m_data.reset();
    m_room = 0;
  }
}

}  // namespace tw
