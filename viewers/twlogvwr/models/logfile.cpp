// LogFile: indexing complete lines, reading them, and noticing growth,
// truncation and replacement.
#include "logfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

LogFile::~LogFile() { Close(); }

bool LogFile::OpenFd(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int saved = S_ISREG(st.st_mode) ? errno : EISDIR;
    ::close(fd);
    errno = saved;
    return false;
  }
  m_fd = fd;
  m_path = path;
  m_dev = st.st_dev;
  m_ino = st.st_ino;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  IndexUpTo(static_cast<uint64_t>(st.st_size));
  return true;
}

bool LogFile::Open(const std::string& path) { return OpenFd(path); }

void LogFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_index.Clear();
  m_indexedEnd = 0;
  m_maxLine = 0;
}

void LogFile::IndexUpTo(uint64_t size) {
  if (size <= m_indexedEnd) return;
  auto buf = std::make_unique<char[]>(kReadChunk);
  uint64_t lineStart = m_indexedEnd;
  uint64_t at = m_indexedEnd;
  while (at < size) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, size - at));
    ssize_t got = ::pread(m_fd, buf.get(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const char* p = buf.get();
    const char* end = p + got;
    while (const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) {
      uint64_t lfAt = at + static_cast<uint64_t>(lf - buf.get());
      size_t length = static_cast<size_t>(lfAt - lineStart);
      // A CR before the LF is part of the line end (it may sit in the
      // previous chunk; the length is then one too long, which only
      // widens the scroll range).
      if (lf > buf.get() && lf[-1] == '\r' && length > 0) --length;
      m_maxLine = std::max(m_maxLine, length);
      m_index.Add(lineStart);
      lineStart = lfAt + 1;
      p = lf + 1;
    }
    at += static_cast<uint64_t>(got);
  }
  m_indexedEnd = lineStart;
}

LogChange LogFile::Refresh() {
  if (m_fd < 0) return LogChange::None;
  struct stat byName;
  if (::stat(m_path.c_str(), &byName) != 0) return LogChange::Gone;
  if (byName.st_dev != m_dev || byName.st_ino != m_ino) {
    std::string path = m_path;
    if (!OpenFd(path)) return LogChange::Gone;
    return LogChange::Replaced;
  }
  struct stat st;
  if (::fstat(m_fd, &st) != 0) return LogChange::None;
  auto size = static_cast<uint64_t>(st.st_size);
  if (size < m_indexedEnd) {
    std::string path = m_path;
    if (!OpenFd(path)) return LogChange::Gone;
    return LogChange::Truncated;
  }
  size_t before = m_index.size();
  IndexUpTo(size);
  return m_index.size() != before ? LogChange::Grew : LogChange::None;
}

bool LogFile::Read(uint64_t from, uint64_t to, std::string& out) const {
  out.resize(static_cast<size_t>(to - from));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t got = ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(from + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      out.resize(done);
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

std::string_view LogFile::Line(size_t line, std::string& buf, size_t maxBytes) const {
  if (m_fd < 0 || line >= m_index.size()) return {};
  uint64_t start = m_index[line];
  uint64_t end = LineEnd(line);
  uint64_t cut = std::min<uint64_t>(end, start + maxBytes + 2);
  Read(start, cut, buf);
  std::string_view text(buf);
  if (cut == end) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  if (text.size() > maxBytes) text = text.substr(0, maxBytes);
  return text;
}
