// ArchiveFileMessageSource: listing day files, reading, appending to and
// deleting from them under the day file's writers' lock.
#include "archivefilemessagesource.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "leftovers.h"
#include "platform/replacingfile.h"
#include "storedform.h"
#include "twsystem.h"
#include "utilities.h"

namespace avwr {

namespace {

// Copies count bytes of from (at offset) to the end of to. False on an
// error or an early end.
bool CopyRange(int from, uint64_t offset, uint64_t count, int to) {
  // Each pass copies from in, which the call advances, to the current end of to. A zero return
  // means from ended early and gives false. Example: 100000 bytes left when the fallback starts
  // are read as 65536 and then 34464, each from the offset reached so far.
  loff_t in = static_cast<loff_t>(offset);
  while (count > 0) {
    ssize_t n = ::copy_file_range(from, &in, to, nullptr, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      // A file system without it: plain reads and writes.
      char buffer[64 * 1024];
      while (count > 0) {
        // pread leaves the file offset of from untouched, so it agrees with the kernel copy above.
        // A zero read before count is used up is an early end.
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

// "/a/day.txt" gives "/a/" with its slash, while a bare "day.txt" gives "." without one.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

}  // namespace

// A single-file source: m_folder stays empty, and that is what every other method tests to tell
// the two kinds apart.
ArchiveFileMessageSource::ArchiveFileMessageSource(std::string path) { m_paths.push_back(std::move(path)); }

// A trailing slash is added when missing, so names from the folder join straight onto it.
ArchiveFileMessageSource::ArchiveFileMessageSource(std::string folder, std::string pattern)
    : m_folder(std::move(folder)), m_pattern(std::move(pattern)) {
  if (m_folder.empty() || m_folder.back() != '/') m_folder += '/';
}

// m_append is still open only when CreateMessage had no EndMessage. The file is cut back to its
// size before that message, so no partial message stays.
ArchiveFileMessageSource::~ArchiveFileMessageSource() {
  if (m_append.isOpen() && m_appendStart >= 0 && ::ftruncate(m_append.fd(), m_appendStart) != 0) {
    // The lock goes with the file; nothing more can be done.
  }
}

// A single-file source returns its one path. A folder source returns the sorted paths of every
// non-folder entry that matches the pattern, or an empty list when the folder can't be opened.
// With AT_SYMLINK_NOFOLLOW, a link to a folder counts as a file.
std::vector<std::string> ArchiveFileMessageSource::CurrentPaths() const {
  if (m_folder.empty()) return m_paths;
  std::vector<std::string> names;
  // The entry's type from the folder itself: a band of 10,000 day files
  // is not looked at once more file by file.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(m_folder.c_str()), ::closedir);
  if (!dir) return {};
  while (const struct dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || !tw::WildcardMatch(name, m_pattern.c_str())) continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (!folder) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string& n : names) paths.push_back(m_folder + n);
  return paths;
}

// The shared lock is tried kListLockTries times. When writers keep it busy, the file is read
// without the lock. Any other outcome lists nothing and returns false. A read error ends the scan
// with what was fed so far still added under number.
bool ArchiveFileMessageSource::ListFile(uint32_t number, const std::string& path, std::vector<char>& buffer) {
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
  ++m_filesRead;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    scanner.Feed(buffer.data(), static_cast<size_t>(n));
  }
  scanner.Finish();
  return true;
}

// Note runs first so that changes since the last look decide between a full listing and a partial
// one. The entry numbers are positions in m_paths. Example: with three paths, a new dirty file is
// pushed and gets number 3. A dirty file that is gone keeps its path, but its entries are removed
// and nothing is listed again.
bool ArchiveFileMessageSource::Open() {
  Note();
  std::vector<char> buffer(kListPiece);
  m_filesRead = 0;
  if (m_folder.empty() || m_relistAll) {
    m_table.Clear();
    m_paths = CurrentPaths();
    for (size_t i = 0; i < m_paths.size(); ++i) ListFile(static_cast<uint32_t>(i), m_paths[i], buffer);
  } else {
    // Only the files that changed: their entries go, and what they hold
    // now is listed again (a new file gets the next number).
    for (const std::string& name : m_dirty) {
      const std::string path = m_folder + name;
      const auto at = std::find(m_paths.begin(), m_paths.end(), path);
      const uint32_t number = static_cast<uint32_t>(at - m_paths.begin());
      if (at == m_paths.end()) m_paths.push_back(path);
      m_table.RemoveFile(number);
      ListFile(number, path, buffer);
    }
  }
  m_dirty.clear();
  m_relistAll = false;
  return true;
}

bool ArchiveFileMessageSource::Close() { return true; }

// Gives nullptr for an index out of range or an entry no longer listed. The copy carries this
// source and its index, which OpenRead and PrepareRewrite check later.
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

// A message after offset 0 must follow the first five bytes of tw::kStoredTerminator, so offsets 1
// to 4 fail. Rescanning at the offset must find the headers ended and the same fields as listed.
// now gets the message's current length.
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

// Only a single-file source with no append already open can take a new message. The size found
// under the exclusive lock is where any rollback cuts the file back.
bool ArchiveFileMessageSource::CreateMessage() {
  if (!m_folder.empty() || m_paths.empty() || m_append.isOpen()) return Fail(EINVAL);
  const LockedDayFile::Result r = m_append.Open(m_paths[0], O_WRONLY | O_APPEND | O_CREAT, tw::FileLock::Exclusive);
  if (r != LockedDayFile::Result::Locked) return Fail(r == LockedDayFile::Result::Busy ? EBUSY : errno);
  struct stat st {};
  if (::fstat(m_append.fd(), &st) != 0) {
    Fail(errno);
    m_append.Close();
    return false;
  }
  m_appendStart = st.st_size;
  m_writer.Start(m_append.fd());
  return true;
}

// A failure in the writer's finish or in the data sync truncates the file back to m_appendStart.
// Either way, the lock and file are released, and the destructor has nothing left to undo.
bool ArchiveFileMessageSource::EndMessage() {
  if (!m_append.isOpen()) return false;
  bool ok = m_writer.Finish();
  if (!ok)
    Fail(m_writer.error());
  else if (::fdatasync(m_append.fd()) != 0)
    ok = Fail(errno);
  if (!ok && ::ftruncate(m_append.fd(), m_appendStart) != 0) ok = false;  // no half message stays
  m_appendStart = -1;
  m_append.Close();
  return ok;
}

// Any earlier read is dropped first. The length read comes from the rescan in Verify, not from the
// listing.
bool ArchiveFileMessageSource::OpenRead(const ListedMessage& message) {
  m_reading.reset();
  m_readLeft = 0;
  if (message.source != this || !OwnFile(message.file)) return Fail(kMessageMoved);
  tw::UniqueFd fd = tw::OpenRegularFile(message.file.c_str(), O_RDONLY | O_NOFOLLOW);
  if (!fd.valid()) return Fail(errno == ENOENT ? kMessageMoved : errno);
  ScannedMessage now;
  if (!Verify(fd.get(), message, now)) return Fail(kMessageMoved);
  m_reading = std::move(fd);
  m_readAt = message.offset;
  m_readLeft = now.length;
  return true;
}

// Returns 0 when no read is open or nothing is left, and -1 with m_lastError set on failure.
// Example: with size 4096 and 1000 bytes left, at most 1000 are read.
int ArchiveFileMessageSource::Read(char* buffer, int size) {
  if (!m_reading.valid() || size <= 0 || m_readLeft == 0) return 0;
  size_t want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), m_readLeft));
  for (;;) {
    ssize_t n = ::pread(m_reading.get(), buffer, want, static_cast<off_t>(m_readAt));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // An error, or the file ended before the message did.
      m_lastError = n < 0 ? errno : kMessageMoved;
      return -1;
    }
    m_readAt += static_cast<uint64_t>(n);
    m_readLeft -= static_cast<uint64_t>(n);
    return static_cast<int>(n);
  }
}

// True only when a read was open.
bool ArchiveFileMessageSource::CloseRead() {
  bool was = m_reading.valid();
  m_reading.reset();
  m_readLeft = 0;
  return was;
}

std::string ArchiveFileMessageSource::WatchedFolder() const {
  if (!m_folder.empty()) return m_folder;
  return m_paths.empty() ? std::string() : FolderOf(m_paths[0]);
}

// A single-file source's own name is the last part of its path: "day.txt" matches "/a/day.txt",
// while "ay.txt" fails because the character before it is not "/".
bool ArchiveFileMessageSource::Ours(const std::string& name) const {
  if (!m_folder.empty()) return tw::WildcardMatch(name, m_pattern.c_str());
  return !m_paths.empty() && m_paths[0].size() > name.size() &&
         m_paths[0].compare(m_paths[0].size() - name.size(), name.size(), name) == 0 &&
         m_paths[0][m_paths[0].size() - name.size() - 1] == '/';
}

// The first call starts the watch, asks for a full listing and reports a change. After that, a
// report of everything changed replaces the dirty names with a full listing. Otherwise, names of
// this source are each added once, unless a full listing is already pending. The result says
// whether any change concerned this source.
bool ArchiveFileMessageSource::Note() {
  if (!m_watching) {
    m_watch.Watch(WatchedFolder());
    m_watching = true;
    m_relistAll = true;
    return true;
  }
  tw::FolderChanges seen = m_watch.LookNames();
  if (seen.change == tw::FolderChange::None) return false;
  if (seen.everything) {
    m_relistAll = true;
    m_dirty.clear();
    return true;
  }
  bool ours = false;
  for (std::string& name : seen.names) {
    if (!Ours(name)) continue;
    ours = true;
    if (!m_relistAll && std::find(m_dirty.begin(), m_dirty.end(), name) == m_dirty.end())
      m_dirty.push_back(std::move(name));
  }
  return ours;
}

// Calls Note as well, so a change seen here is not lost before the next Open.
bool ArchiveFileMessageSource::Exists() {
  Note();
  struct stat st {};
  if (!m_folder.empty()) return ::stat(m_folder.c_str(), &st) == 0;
  return !m_paths.empty() && ::stat(m_paths[0].c_str(), &st) == 0;
}

bool ArchiveFileMessageSource::HasChanged() { return Note(); }

bool ArchiveFileMessageSource::Release() {
  // Nothing is followed while the list shows another source; the next
  // listing reads every file again.
  m_watch.Stop();
  m_watching = false;
  m_relistAll = true;
  m_dirty.clear();
  return true;
}

// True only when this one message was removed.
bool ArchiveFileMessageSource::Delete(const ListedMessage& message) {
  return !DeleteMessages({message}, {}).empty();
}

struct ArchiveFileMessageSource::Rewrite {
  std::string path;
  LockedDayFile locked;
  std::unique_ptr<tw::ReplacingFile> file;
  std::vector<MessageTable::Cut> cuts;
  std::vector<const ListedMessage*> going;
};

// Pointers are sorted by file, then offset, so each file's messages form one run and one rewrite.
// step gets the count handled so far, and a false return stops after the current file. Rewrites
// already prepared are still committed. Example: two messages in A and one in B call step(2), then
// step(3), and then commit.
std::vector<ListedMessage> ArchiveFileMessageSource::DeleteMessages(const std::vector<ListedMessage>& messages,
                                                                    const ProgressStep& step) {
  std::vector<const ListedMessage*> order;
  for (const ListedMessage& m : messages) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(), [](const ListedMessage* a, const ListedMessage* b) {
    return a->file != b->file ? a->file < b->file : a->offset < b->offset;
  });
  std::vector<ListedMessage> removed;
  std::vector<std::unique_ptr<Rewrite>> ready;
  int done = 0;
  bool stop = false;
  for (size_t i = 0; i < order.size() && !stop;) {
    size_t j = i;
    while (j < order.size() && order[j]->file == order[i]->file) ++j;
    auto rewrite = std::make_unique<Rewrite>();
    if (PrepareRewrite(std::vector<const ListedMessage*>(order.begin() + static_cast<long>(i),
                                                         order.begin() + static_cast<long>(j)),
                       *rewrite))
      ready.push_back(std::move(rewrite));
    done += static_cast<int>(j - i);
    i = j;
    stop = step && !step(done);
    if (ready.size() >= kRewritesAtOnce || stop || i >= order.size()) CommitRewrites(ready, removed);
  }
  return removed;
}

// The exclusive lock lives in rewrite.locked until the Rewrite is destroyed, so the day file stays
// unchanged from here to the commit. A message that moved, or that overlaps or repeats the one
// before, is skipped with its failure noted, and the rest still go.
bool ArchiveFileMessageSource::PrepareRewrite(const std::vector<const ListedMessage*>& group, Rewrite& rewrite) {
  rewrite.path = group.front()->file;
  const std::string& path = rewrite.path;
  if (!OwnFile(path)) return Fail(kMessageMoved);
  const LockedDayFile::Result r = rewrite.locked.Open(path, O_RDONLY, tw::FileLock::Exclusive);
  if (r != LockedDayFile::Result::Locked)
    return Fail(r == LockedDayFile::Result::Busy ? EBUSY : r == LockedDayFile::Result::Missing ? kMessageMoved : errno);
  const int fd = rewrite.locked.fd();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(errno);
  // Each message still at its place, in place order: the ranges that go.
  uint64_t end = 0;
  for (const ListedMessage* m : group) {
    ScannedMessage now;
    if (m->source != this || m->offset < end || !Verify(fd, *m, now)) {
      Fail(kMessageMoved);
      continue;
    }
    rewrite.cuts.push_back({m->offset, now.length});
    rewrite.going.push_back(m);
    end = m->offset + now.length;
  }
  // Nothing verified means no new file is written.
  if (rewrite.cuts.empty()) return false;
  // The file written anew without them; flushed with the others.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  rewrite.file = std::make_unique<tw::ReplacingFile>(path, path + kRewriteSuffix, st.st_mode & 07777,
                                                     tw::ReplacingFile::Sync::None);
  if (!rewrite.file->valid()) return Fail(errno);
  FILE* out = rewrite.file->stream();
  uint64_t from = 0;
  bool copied = true;
  // The bytes between cuts are copied. Example: in a 1000-byte file with cuts {100,50} and
  // {400,100}, 0-100, 150-400 and 500-1000 are kept, 750 bytes in all.
  for (const MessageTable::Cut& c : rewrite.cuts) {
    copied = copied && CopyRange(fd, from, c.offset - from, fileno(out));
    from = c.offset + c.length;
  }
  copied = copied && CopyRange(fd, from, size - from, fileno(out)) && std::fflush(out) == 0;
  if (!copied) {
    Fail(errno);
    rewrite.file->Abandon();
    return false;
  }
  return true;
}

// A failed commit is noted and the others go on. Each distinct folder is synced once after all
// replacements. Clearing the list releases each rewrite's lock.
void ArchiveFileMessageSource::CommitRewrites(std::vector<std::unique_ptr<Rewrite>>& rewrites,
                                              std::vector<ListedMessage>& removed) {
  if (rewrites.empty()) return;
  // Every new file whole on disk before any replaces its day file.
  if (::syncfs(fileno(rewrites.front()->file->stream())) != 0) {
    Fail(errno);
    rewrites.clear();  // each abandoned: the day files stay as they were
    return;
  }
  std::vector<std::string> folders;
  for (auto& r : rewrites) {
    if (r->file->Commit() != tw::ReplacingFile::Outcome::Replaced) {
      Fail(errno != 0 ? errno : EIO);
      continue;
    }
    const std::string folder = FolderOf(r->path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    // The listing follows: the later messages of the file moved back.
    const uint32_t number =
        static_cast<uint32_t>(std::find(m_paths.begin(), m_paths.end(), r->path) - m_paths.begin());
    m_table.RemoveCuts(number, r->cuts);
    for (const ListedMessage* m : r->going) removed.push_back(*m);
  }
  for (const std::string& folder : folders) tw::SyncFolder(folder);
  rewrites.clear();
}

}  // namespace avwr
