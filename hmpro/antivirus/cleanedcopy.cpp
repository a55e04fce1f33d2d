// The cleaned copy of a message under scan: a stdio stream over memory
// that moves to its file when it grows too large, and the copy put in its
// file when it is to replace the spool file.
#include "cleanedcopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

CleanedCopy::CleanedCopy(std::string path) : m_path(std::move(path)) {
  cookie_io_functions_t io{};
  io.read = &CleanedCopy::CookieRead;
  io.write = &CleanedCopy::CookieWrite;
  io.seek = &CleanedCopy::CookieSeek;
  io.close = nullptr;  // the object owns what the stream works on
  m_stream.reset(fopencookie(this, "w+b", io));
}

CleanedCopy::~CleanedCopy() { Discard(); }

bool CleanedCopy::CreateFile() {
  // A file of this name is the copy of an earlier scan that never took
  // the spool file's place: it goes. Anything but a plain file (a link, a
  // folder) is not ours to remove, and no copy is made.
  struct stat st {};
  if (::lstat(m_path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || ::unlink(m_path.c_str()) != 0)) {
    m_createFailed = true;
    return false;
  }
  m_fd.reset(::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kWorkfileMode));
  if (!m_fd.valid()) {
    m_createFailed = true;
    return false;
  }
  m_created = true;
  return true;
}

bool CleanedCopy::MoveToFile() {
  if (!CreateFile()) return false;
  if (!tw::WriteAll(m_fd.get(), m_bytes.data(), m_bytes.size())) return false;
  std::string().swap(m_bytes);
  return true;
}

ssize_t CleanedCopy::CookieRead(void* cookie, char* buf, size_t size) {
  auto* self = static_cast<CleanedCopy*>(cookie);
  if (self->m_position >= self->m_size) return 0;
  size_t n = std::min(size, static_cast<size_t>(self->m_size - self->m_position));
  if (self->m_fd.valid()) {
    ssize_t got = ::pread(self->m_fd.get(), buf, n, self->m_position);
    if (got < 0) return -1;
    n = static_cast<size_t>(got);
  } else {
    std::memcpy(buf, self->m_bytes.data() + self->m_position, n);
  }
  self->m_position += static_cast<off_t>(n);
  return static_cast<ssize_t>(n);
}

ssize_t CleanedCopy::CookieWrite(void* cookie, const char* buf, size_t size) {
  auto* self = static_cast<CleanedCopy*>(cookie);
  const off_t end = self->m_position + static_cast<off_t>(size);
  if (!self->m_fd.valid() && end > kCleanedCopyMemoryLimit) {
    if (self->m_createFailed || !self->MoveToFile()) {
      errno = errno ? errno : EIO;
      return -1;
    }
  }
  if (self->m_fd.valid()) {
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(self->m_fd.get(), buf + done, size - done, self->m_position + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
      done += static_cast<size_t>(n);
    }
  } else if (static_cast<size_t>(self->m_position) == self->m_bytes.size()) {
    // The walk writes at the end: appended without first zeroing the room.
    self->m_bytes.append(buf, size);
  } else {
    if (static_cast<size_t>(end) > self->m_bytes.size()) self->m_bytes.resize(static_cast<size_t>(end));
    std::memcpy(self->m_bytes.data() + self->m_position, buf, size);
  }
  self->m_position = end;
  self->m_size = std::max(self->m_size, end);
  return static_cast<ssize_t>(size);
}

int CleanedCopy::CookieSeek(void* cookie, off64_t* offset, int whence) {
  auto* self = static_cast<CleanedCopy*>(cookie);
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self->m_position : self->m_size;
  off64_t to = base + *offset;
  if (to < 0) {
    errno = EINVAL;
    return -1;
  }
  self->m_position = static_cast<off_t>(to);
  *offset = to;
  return 0;
}

bool CleanedCopy::Commit(bool& createFailed) {
  createFailed = false;
  bool written = m_stream && !ferror(m_stream.get()) && fflush(m_stream.get()) == 0;
  int error = errno;
  m_stream.reset();
  if (m_createFailed) {
    createFailed = true;
    return false;
  }
  if (written && !m_fd.valid()) {
    if (!CreateFile()) {
      createFailed = true;
      return false;
    }
    written = tw::WriteAll(m_fd.get(), m_bytes.data(), m_bytes.size());
    error = errno;
  }
  if (written && m_fd.valid() && ::fsync(m_fd.get()) != 0) {
    written = false;
    error = errno;
  }
  if (written && m_fd.valid() && ::close(m_fd.release()) != 0) {
    written = false;
    error = errno;
  }
  std::string().swap(m_bytes);
  if (!written) {
    if (m_created) ::unlink(m_path.c_str());
    m_fd.reset();
    errno = error;
    return false;
  }
  return true;
}

void CleanedCopy::Discard() {
  m_stream.reset();
  std::string().swap(m_bytes);
  if (m_fd.valid()) {
    m_fd.reset();
    ::unlink(m_path.c_str());
  }
}
