// LogFile: indexing complete lines (from the start, or the last ones
// first and the rest on a worker thread), reading them, and noticing
// growth, truncation and replacement.
#include "logfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The worker that indexes the lines before the known ones. It reads the
// file through the LogFile's descriptor (pread), which stays open until
// the worker is joined, and touches nothing else of the LogFile.
struct LogIndexJob {
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  LineIndex index;
  size_t maxLine = 0;
  uint64_t end = 0;  // after the last line feed found
  std::thread thread;
};

namespace {

// Bytes read at a time when looking for the last lines.
constexpr size_t kBackChunk = 256 << 10;

// Indexes the complete lines of [from, to), from being a line start;
// gives the offset after the last line feed found.
uint64_t IndexRange(int fd, uint64_t from, uint64_t to, LineIndex& index, size_t& maxLine,
                    const std::atomic<bool>* stop) {
  auto buf = std::make_unique<char[]>(LogFile::kReadChunk);
  uint64_t lineStart = from;
  uint64_t at = from;
  while (at < to) {
    if (stop && stop->load(std::memory_order_relaxed)) break;
    size_t want = static_cast<size_t>(std::min<uint64_t>(LogFile::kReadChunk, to - at));
    ssize_t got = ::pread(fd, buf.get(), want, static_cast<off_t>(at));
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
      maxLine = std::max(maxLine, length);
      index.Add(lineStart);
      lineStart = lfAt + 1;
      p = lf + 1;
    }
    at += static_cast<uint64_t>(got);
  }
  return lineStart;
}

// The last complete lines of the first size bytes, found from the end.
struct LastLines {
  std::vector<uint64_t> starts;  // newest first
  uint64_t end = 0;              // after the last line feed
  size_t maxLine = 0;
  bool fromFileStart = false;    // the first of them is line 0
};

LastLines FindLastLines(int fd, uint64_t size, size_t lines) {
  LastLines found;
  auto buf = std::make_unique<char[]>(kBackChunk);
  bool haveEnd = false;
  uint64_t lineEnd = 0;  // the line feed of the line being found
  bool lineEndCr = false;
  auto addLine = [&](uint64_t start) {
    size_t length = static_cast<size_t>(lineEnd - start);
    if (lineEndCr && length > 0) --length;
    found.maxLine = std::max(found.maxLine, length);
    found.starts.push_back(start);
  };
  uint64_t pos = size;
  while (pos > 0) {
    uint64_t from = pos > kBackChunk ? pos - kBackChunk : 0;
    size_t want = static_cast<size_t>(pos - from);
    size_t have = 0;
    while (have < want) {
      ssize_t got = ::pread(fd, buf.get() + have, want - have, static_cast<off_t>(from + have));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    if (have < want) {  // cut short meanwhile: what was found stands
      found.fromFileStart = false;
      return found;
    }
    const char* p = buf.get() + want;
    while (const void* hit = ::memrchr(buf.get(), '\n', static_cast<size_t>(p - buf.get()))) {
      const char* lf = static_cast<const char*>(hit);
      uint64_t lfAt = from + static_cast<uint64_t>(lf - buf.get());
      if (!haveEnd) {
        haveEnd = true;
        found.end = lfAt + 1;
      } else {
        addLine(lfAt + 1);
        if (found.starts.size() >= lines || (size - lfAt > LogFile::kFirstBytes)) return found;
      }
      lineEnd = lfAt;
      lineEndCr = lf > buf.get() && lf[-1] == '\r';
      p = lf;
    }
    pos = from;
  }
  if (haveEnd) addLine(0);
  found.fromFileStart = true;
  return found;
}

}  // namespace

LogFile::LogFile() = default;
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
  switch (m_how) {
    case Indexing::Whole: IndexUpTo(static_cast<uint64_t>(st.st_size)); break;
    case Indexing::LastLinesFirst: IndexFromEnd(static_cast<uint64_t>(st.st_size)); break;
    case Indexing::FirstLinesFirst: IndexFromStart(static_cast<uint64_t>(st.st_size)); break;
  }
  return true;
}

bool LogFile::Open(const std::string& path, Indexing how) {
  Close();
  m_how = how;
  return OpenFd(path);
}

void LogFile::StopJob() {
  if (!m_job) return;
  m_job->stop = true;
  if (m_job->thread.joinable()) m_job->thread.join();
  m_job.reset();
}

void LogFile::Close() {
  StopJob();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_index.Clear();
  m_indexedEnd = 0;
  m_maxLine = 0;
  m_knownStart = 0;
  m_prepended = 0;
}

void LogFile::IndexUpTo(uint64_t size) {
  if (size <= m_indexedEnd) return;
  m_indexedEnd = IndexRange(m_fd, m_indexedEnd, size, m_index, m_maxLine, nullptr);
}

void LogFile::IndexFromEnd(uint64_t size) {
  LastLines last = FindLastLines(m_fd, size, m_firstLines);
  for (auto it = last.starts.rbegin(); it != last.starts.rend(); ++it) m_index.Add(*it);
  m_indexedEnd = last.end;
  m_maxLine = last.maxLine;
  if (last.fromFileStart || last.starts.empty()) {
    if (last.starts.empty()) m_indexedEnd = 0;
    return;
  }
  m_knownStart = last.starts.back();
  StartJob(0, m_knownStart);
}

void LogFile::IndexFromStart(uint64_t size) {
  const uint64_t first = std::min<uint64_t>(size, kFirstBytes / 8);
  m_indexedEnd = IndexRange(m_fd, 0, first, m_index, m_maxLine, nullptr);
  if (first < size) StartJob(m_indexedEnd, size);
}

void LogFile::StartJob(uint64_t from, uint64_t to) {
  m_job = std::make_unique<LogIndexJob>();
  LogIndexJob* job = m_job.get();
  const int fd = m_fd;
  job->thread = std::thread([job, fd, from, to] {
    job->end = IndexRange(fd, from, to, job->index, job->maxLine, &job->stop);
    job->done.store(true, std::memory_order_release);
  });
}

void LogFile::WaitIndexed() {
  if (m_job && m_job->thread.joinable()) m_job->thread.join();
}

bool LogFile::TakeInIndex() {
  if (m_job->thread.joinable()) m_job->thread.join();
  std::unique_ptr<LogIndexJob> job = std::move(m_job);
  m_maxLine = std::max(m_maxLine, job->maxLine);
  if (m_how == Indexing::FirstLinesFirst) {
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < job->end) return false;
    for (size_t i = 0; i < job->index.size(); ++i) m_index.Add(job->index[i]);
    m_indexedEnd = std::max(m_indexedEnd, job->end);
    return true;
  }
  if (job->end != m_knownStart) return false;
  m_prepended = job->index.size();
  for (size_t i = 0; i < m_index.size(); ++i) job->index.Add(m_index[i]);
  m_index = std::move(job->index);
  m_knownStart = 0;
  return true;
}

LogChange LogFile::Refresh() {
  if (m_fd < 0) return LogChange::None;
  bool indexed = false;
  if (m_job && m_job->done.load(std::memory_order_acquire)) {
    if (!TakeInIndex()) {
      std::string path = m_path;
      if (!OpenFd(path)) return LogChange::Gone;
      return LogChange::Truncated;
    }
    indexed = true;
  }
  struct stat byName;
  const LogChange taken = m_how == Indexing::LastLinesFirst ? LogChange::Indexed : LogChange::Grew;
  if (::stat(m_path.c_str(), &byName) != 0) return indexed ? taken : LogChange::Gone;
  if (byName.st_dev != m_dev || byName.st_ino != m_ino) {
    std::string path = m_path;
    if (!OpenFd(path)) return LogChange::Gone;
    return LogChange::Replaced;
  }
  struct stat st;
  if (::fstat(m_fd, &st) != 0) return indexed ? taken : LogChange::None;
  auto size = static_cast<uint64_t>(st.st_size);
  if (size < m_indexedEnd) {
    std::string path = m_path;
    if (!OpenFd(path)) return LogChange::Gone;
    return LogChange::Truncated;
  }
  size_t before = m_index.size();
  // The worker indexes what follows the first lines; growth waits for it.
  if (!(m_job && m_how == Indexing::FirstLinesFirst)) IndexUpTo(size);
  if (indexed) return taken;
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

uint64_t LogFile::LineTextBytes(size_t line) const {
  if (m_fd < 0 || line >= m_index.size()) return 0;
  const uint64_t start = m_index[line];
  uint64_t end = LineEnd(line) - 1;  // the line feed
  std::string cr;
  if (end > start && Read(end - 1, end, cr) && cr == "\r") --end;
  return end - start;
}
