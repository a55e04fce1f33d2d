// ArchiveFileMessageSource: listing day files, reading, appending to and
// deleting from them under the day file's writers' lock.
#include "archivefilemessagesource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/replacingfile.h"
#include "storedform.h"
#include "twsystem.h"
#include "utilities.h"

namespace avwr {

namespace {

// Copies count bytes of from (at offset) to the end of to. False on an
// error or an early end.
bool CopyRange(int from, uint64_t offset, uint64_t count, int to) {
  loff_t in = static_cast<loff_t>(offset);
  while (count > 0) {
    ssize_t n = ::copy_file_range(from, &in, to, nullptr, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      // A file system without it: plain reads and writes.
      char buffer[64 * 1024];
      while (count > 0) {
        ssize_t r = ::pread(from, buffer, std::min<uint64_t>(count, sizeof buffer), in);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || !tw::WriteAll(to, buffer, static_cast<size_t>(r))) return false;
        in += r;
        count -= static_cast<uint64_t>(r);
      }
      return true;
    }
    if (n <= 0) return false;
    count -= static_cast<uint64_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

}  // namespace

ArchiveFileMessageSource::ArchiveFileMessageSource(std::string path) { m_paths.push_back(std::move(path)); }

ArchiveFileMessageSource::ArchiveFileMessageSource(std::string folder, std::string pattern)
    : m_folder(std::move(folder)), m_pattern(std::move(pattern)) {
  if (m_folder.empty() || m_folder.back() != '/') m_folder += '/';
}

ArchiveFileMessageSource::~ArchiveFileMessageSource() {
  if (m_append.isOpen() && m_appendStart >= 0 && ::ftruncate(m_append.fd(), m_appendStart) != 0) {
    // The lock goes with the file; nothing more can be done.
  }
}

std::vector<std::string> ArchiveFileMessageSource::CurrentPaths() const {
  if (m_folder.empty()) return m_paths;
  std::vector<std::string> names;
  for (TWDir dir(m_folder.c_str(), m_pattern.c_str()); !dir.atEnd(); dir.moveNext())
    if (!dir.isDir() && tw::WildcardMatch(std::string(dir.fileName()), m_pattern.c_str()))
      names.emplace_back(dir.fileName());
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string& n : names) paths.push_back(m_folder + n);
  return paths;
}

std::vector<ArchiveFileMessageSource::Seen> ArchiveFileMessageSource::Look(
    const std::vector<std::string>& paths) const {
  std::vector<Seen> seen;
  for (const std::string& p : paths) {
    struct stat st {};
    Seen s;
    if (::stat(p.c_str(), &st) == 0) {
      s.dev = st.st_dev;
      s.ino = st.st_ino;
      s.size = st.st_size;
      s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    seen.push_back(s);
  }
  return seen;
}

bool ArchiveFileMessageSource::ListFile(uint32_t number, const std::string& path) {
  LockedDayFile locked;
  tw::UniqueFd plain;
  int fd = -1;
  LockedDayFile::Result r = locked.Open(path, O_RDONLY, tw::FileLock::Shared, kListLockTries, kListLockPauseMs);
  if (r == LockedDayFile::Result::Locked) {
    fd = locked.fd();
  } else if (r == LockedDayFile::Result::Busy) {
    plain = tw::OpenRegularFile(path.c_str(), O_RDONLY | O_NOFOLLOW);
    fd = plain.get();
  }
  if (fd < 0) return false;
  MessageScanner scanner([&](const ScannedMessage& m) { m_table.Add(number, m); });
  std::vector<char> buffer(kListPiece);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    scanner.Feed(buffer.data(), static_cast<size_t>(n));
  }
  scanner.Finish();
  return true;
}

bool ArchiveFileMessageSource::Open() {
  m_table.Clear();
  m_paths = CurrentPaths();
  for (size_t i = 0; i < m_paths.size(); ++i) ListFile(static_cast<uint32_t>(i), m_paths[i]);
  return true;
}

bool ArchiveFileMessageSource::Close() { return true; }

std::unique_ptr<ListedMessage> ArchiveFileMessageSource::GetMessage(int index) {
  if (index < 0 || static_cast<size_t>(index) >= m_table.size() || !m_table[index].listed) return nullptr;
  const MessageTable::Entry& e = m_table[index];
  auto m = std::make_unique<ListedMessage>();
  m->file = m_paths[e.file];
  m->from = std::string(m_table.From(index));
  m->to = std::string(m_table.To(index));
  m->subject = std::string(m_table.Subject(index));
  m->date = static_cast<time_t>(e.date);
  m->source = this;
  m->index = index;
  m->offset = e.offset;
  m->length = e.length;
  return m;
}

bool ArchiveFileMessageSource::OwnFile(const std::string& path) const {
  return std::find(m_paths.begin(), m_paths.end(), path) != m_paths.end();
}

bool ArchiveFileMessageSource::Verify(int fd, const ListedMessage& message, ScannedMessage& now) const {
  if (message.offset > 0) {
    char before[5];
    if (message.offset < sizeof before ||
        ::pread(fd, before, sizeof before, static_cast<off_t>(message.offset - sizeof before)) !=
            static_cast<ssize_t>(sizeof before) ||
        std::memcmp(before, tw::kStoredTerminator.data(), sizeof before) != 0)
      return false;
  }
  if (!ReadMessageAt(fd, message.offset, now)) return false;
  return now.headersEnded && now.fields == message.Fields();
}

bool ArchiveFileMessageSource::CreateMessage() {
  if (!m_folder.empty() || m_paths.empty() || m_append.isOpen()) return false;
  if (m_append.Open(m_paths[0], O_WRONLY | O_APPEND | O_CREAT, tw::FileLock::Exclusive) !=
      LockedDayFile::Result::Locked)
    return false;
  struct stat st {};
  if (::fstat(m_append.fd(), &st) != 0) {
    m_append.Close();
    return false;
  }
  m_appendStart = st.st_size;
  m_writer.Start(m_append.fd());
  return true;
}

bool ArchiveFileMessageSource::EndMessage() {
  if (!m_append.isOpen()) return false;
  bool ok = m_writer.Finish() && ::fdatasync(m_append.fd()) == 0;
  if (!ok && ::ftruncate(m_append.fd(), m_appendStart) != 0) ok = false;  // no half message stays
  m_appendStart = -1;
  m_append.Close();
  return ok;
}

bool ArchiveFileMessageSource::OpenRead(const ListedMessage& message) {
  m_reading.reset();
  m_readLeft = 0;
  if (message.source != this || !OwnFile(message.file)) return false;
  tw::UniqueFd fd = tw::OpenRegularFile(message.file.c_str(), O_RDONLY | O_NOFOLLOW);
  ScannedMessage now;
  if (!fd.valid() || !Verify(fd.get(), message, now)) return false;
  m_reading = std::move(fd);
  m_readAt = message.offset;
  m_readLeft = now.length;
  return true;
}

int ArchiveFileMessageSource::Read(char* buffer, int size) {
  if (!m_reading.valid() || size <= 0 || m_readLeft == 0) return 0;
  size_t want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), m_readLeft));
  for (;;) {
    ssize_t n = ::pread(m_reading.get(), buffer, want, static_cast<off_t>(m_readAt));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;  // an error, or the file ended before the message did
    m_readAt += static_cast<uint64_t>(n);
    m_readLeft -= static_cast<uint64_t>(n);
    return static_cast<int>(n);
  }
}

bool ArchiveFileMessageSource::CloseRead() {
  bool was = m_reading.valid();
  m_reading.reset();
  m_readLeft = 0;
  return was;
}

bool ArchiveFileMessageSource::Exists() {
  m_seenPaths = CurrentPaths();
  m_seen = Look(m_seenPaths);
  if (!m_folder.empty()) {
    struct stat st {};
    return ::stat(m_folder.c_str(), &st) == 0;
  }
  return !m_seen.empty() && m_seen[0].size >= 0;
}

bool ArchiveFileMessageSource::HasChanged() {
  std::vector<std::string> paths = CurrentPaths();
  std::vector<Seen> seen = Look(paths);
  // A file gone counts as changed.
  bool changed = paths != m_seenPaths || seen != m_seen ||
                 std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.size < 0; });
  if (changed) {
    m_seenPaths = std::move(paths);
    m_seen = std::move(seen);
  }
  return changed;
}

bool ArchiveFileMessageSource::Delete(const ListedMessage& message) {
  if (message.source != this || !OwnFile(message.file)) return false;
  LockedDayFile locked;
  if (locked.Open(message.file, O_RDONLY, tw::FileLock::Exclusive) != LockedDayFile::Result::Locked) return false;
  ScannedMessage now;
  struct stat st {};
  if (!Verify(locked.fd(), message, now) || ::fstat(locked.fd(), &st) != 0) return false;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t end = message.offset + now.length;
  tw::ReplacingFile file(message.file, message.file + "_temp", st.st_mode & 07777);
  if (!file.valid()) return false;
  const int out = fileno(file.stream());
  if (!CopyRange(locked.fd(), 0, message.offset, out) || !CopyRange(locked.fd(), end, size - end, out)) {
    file.Abandon();
    return false;
  }
  if (file.Commit() != tw::ReplacingFile::Outcome::Replaced) return false;
  tw::SyncFolder(FolderOf(message.file));
  // The listing follows: later messages of the file moved back.
  const uint32_t number = static_cast<uint32_t>(std::find(m_paths.begin(), m_paths.end(), message.file) - m_paths.begin());
  for (size_t i = 0; i < m_table.size(); ++i)
    if (m_table[i].file == number && m_table[i].offset == message.offset) {
      m_table.RemoveShifting(i);
      break;
    }
  return true;
}

}  // namespace avwr
