// Hive: loading and saving one settings file under its lock, and reading,
// changing, listing and deleting its keys and values.
#include "hive.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "eventlog.h"
#include "platform/textfmt.h"
#include "textcase.h"

using tw::UpperCopy;

namespace {

// Reads from offset 0 with pread, so the descriptor's position does not matter, including an
// O_APPEND one. EINTR retries the same read; any other error returns false and leaves text partly
// filled.
bool ReadAll(int fd, std::string& text) {
  text.clear();
  char buf[16384];
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    text.append(buf, static_cast<size_t>(n));
    off += n;
  }
}

// A raw value read as "%d" would: white space, a sign, digits; 0 when
// there are none. Wide values wrap to 32 bits.
int32_t ParseInt(const std::string& raw) {
  size_t i = 0;
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\r' || raw[i] == '\n'))
    ++i;
  bool neg = false;
  if (i < raw.size() && (raw[i] == '-' || raw[i] == '+')) neg = raw[i++] == '-';
  uint64_t v = 0;
  for (; i < raw.size() && raw[i] >= '0' && raw[i] <= '9'; ++i)
    v = v * 10 + static_cast<uint64_t>(raw[i] - '0');  // wraps mod 2^64, never overflows
  uint32_t low = static_cast<uint32_t>(v);
  // Negation is done in 32 bits: "-5" gives low = 0 - 5 = 4294967291, which casts to -5;
  // "4294967297" wraps to 1.
  if (neg) low = 0u - low;
  return static_cast<int32_t>(low);
}

// For example, 2147483647 + 1 wraps to -2147483648 rather than growing past 32 bits.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// "/A/B" gives "/A"; "/A", "A" and "" all give the root "/".
std::string ParentKey(const std::string& fullName) {
  size_t cut = fullName.rfind('/');
  if (cut == std::string::npos || cut == 0) return "/";
  return fullName.substr(0, cut);
}

// Keys are compared upper-cased; an empty path means the root.
std::string KeyPath(const std::string& keyPath) {
  std::string k = UpperCopy(keyPath);
  return k.empty() ? std::string("/") : k;
}

// Only a Corrupt parse counts as damage; the sequence number and entries it parses are thrown
// away.
bool IsDamaged(const std::string& text) {
  uint32_t seq = 0;
  tw::hivetext::Entries ignored;
  return tw::hivetext::Parse(text, seq, ignored) == tw::hivetext::ParseResult::Corrupt;
}

std::mutex& UnloggedMutex() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& UnloggedLines() {
  static std::vector<std::string> lines;
  return lines;
}

// An error line about a damaged or unsaved settings file; kept for later
// when the event log is not open yet.
void LogDamage(const std::string& line) {
  // When the event log takes the line, nothing is queued; otherwise the line waits for
  // TakeUnloggedLines.
  if (CEventLog().LogText(LOG_ERROR, line.c_str())) return;
  std::lock_guard<std::mutex> lock(UnloggedMutex());
  UnloggedLines().push_back(line);
}

struct UnsavedNotice {
  std::mutex mutex;
  Hive::UnsavedHandler handler;
  bool told = false;
};

UnsavedNotice& Unsaved() {
  static UnsavedNotice notice;
  return notice;
}

// A settings file could not be written, for the reason err: the first
// time, the log says so once in words and the program is told.
void ReportUnsaved(const std::string& path, int err) {
  // The handler is copied under the lock and called after it is released, so a handler that calls
  // SetUnsavedHandler cannot deadlock on this non-recursive mutex.
  Hive::UnsavedHandler handler;
  {
    std::lock_guard<std::mutex> lock(Unsaved().mutex);
    // told is never reset, so the log line and the handler call happen at most once per process.
    if (Unsaved().told) return;
    Unsaved().told = true;
    handler = Unsaved().handler;
  }
  const size_t slash = path.rfind('/');
  // For example, "/var/tw/app.hive" gives "/var/tw"; a bare file name gives ".".
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  const std::string reason = strerror(err);
  LogDamage(tw::StrFormatC("Settings cannot be saved in %s (%s): changes are lost when the program ends, "
                           "and mail that needs a message number is delivered unchecked",
                           folder.c_str(), reason.c_str()));
  if (handler) handler(folder, reason);
}

}  // namespace

void Hive::SetUnsavedHandler(UnsavedHandler handler) {
  std::lock_guard<std::mutex> lock(Unsaved().mutex);
  Unsaved().handler = std::move(handler);
}

std::vector<std::string> Hive::TakeUnloggedLines() {
  std::lock_guard<std::mutex> lock(UnloggedMutex());
  // Returns the queued lines and leaves the queue empty.
  return std::exchange(UnloggedLines(), {});
}

Hive::Damage Hive::setAsideLocked(const std::string& path, int fd, const std::string& text,
                                  bool logStuck) {
  if (!IsDamaged(text)) return Damage::None;
  struct stat held, named;
  // When the path no longer names the file this descriptor holds, another process has already
  // renamed it away, so nothing is moved.
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino)
    return Damage::None;  // moved by another process already
  std::string badPath;
  int err = 0;
  // Tries path.bad, then path.bad.2, and so on up to kBadNames. A taken name (EEXIST) moves on to
  // the next one; any other rename error stops the search.
  for (int n = 1; n <= kBadNames; ++n) {
    badPath = n == 1 ? path + ".bad" : tw::StrFormatC("%s.bad.%d", path.c_str(), n);
    if (tw::RenameNoReplace(path.c_str(), badPath.c_str())) {
      LogDamage(tw::StrFormatC(
          "Corrupt settings file %s, no sequence number, set aside as %s",
          path.c_str(), badPath.c_str()));
      return Damage::SetAside;
    }
    err = errno;
    if (err != EEXIST) break;
  }
  // A caller that is already known to be stuck passes false, so the stuck message is not logged
  // again.
  if (logStuck)
    LogDamage(tw::StrFormatC(
        "Corrupt settings file %s, no sequence number, unable to set it aside (%s): it stays as "
        "it is and no setting is saved to it",
        path.c_str(), strerror(err)));
  return Damage::Stuck;
}

Hive::Damage Hive::SetAsideIfDamaged(const std::string& path) {
  tw::UniqueFd fd = tw::OpenRetry(path.c_str(), O_RDWR, 0, 1, 0);
  if (!fd.valid()) return Damage::None;
  tw::FileLock lock;
  // The exclusive lock keeps this check from running while another process is writing the file.
  if (!lock.Acquire(fd.get(), tw::FileLock::Exclusive, kLockTries, kLockIntervalMs))
    return Damage::None;  // in use: whoever holds it reads it
  std::string text;
  if (!ReadAll(fd.get(), text)) return Damage::None;
  return setAsideLocked(path, fd.get(), text, true);
}

Hive::Hive(const std::string& path, const std::string& name) : m_path(path), m_name(name) {}

Hive::~Hive() {
  // The lock is released before m_update.reset() closes the descriptor it is held on, the same
  // order sequenceNumber keeps.
  m_updateLock.Release();
  m_update.reset();
}

tw::UniqueFd Hive::openLocked(bool forUpdate, tw::FileLock& lock) {
  // Callers read m_lastOpen after a failure to learn why it failed.
  m_lastOpen = OpenOutcome::Failed;
  struct stat st;
  // Any stat failure other than ENOENT falls through and tries the open anyway.
  if (!forUpdate && ::stat(m_path.c_str(), &st) != 0 && errno == ENOENT) {
    // Reading a setting never makes a file: an empty one would stand in
    // for the shipped settings a first start copies where none exists.
    m_lastOpen = OpenOutcome::Missing;
    return {};
  }
  if (forUpdate) {
    // O_CREAT with O_APPEND creates a missing file without truncating an existing one; only the
    // read-write open below is returned.
    tw::UniqueFd create = tw::OpenRetry(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666,
                                        kCreateTries, kLockIntervalMs);
    if (!create.valid()) {
      const int err = errno;
      CEventLog().LogEvent(LOG_ERROR, "Unable to open hive file %s for 'a'", m_path.c_str());
      ReportUnsaved(m_path, err);
      return {};
    }
  }
  tw::UniqueFd fd = tw::OpenRetry(m_path.c_str(), forUpdate ? O_RDWR : O_RDONLY, 0, 1, 0);
  if (!fd.valid()) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to open hive file %s for '%s'", m_path.c_str(),
                         forUpdate ? "r+" : "r");
    return {};
  }
  // Updates take the lock exclusively, while reads share it.
  if (!lock.Acquire(fd.get(), forUpdate ? tw::FileLock::Exclusive : tw::FileLock::Shared,
                    kLockTries, kLockIntervalMs)) {
    // Only a lock that timed out or was interrupted counts as Busy; any other failure stays
    // Failed.
    if (errno == EWOULDBLOCK || errno == EINTR) m_lastOpen = OpenOutcome::Busy;
    lock.Release();
    return {};
  }
  m_lastOpen = OpenOutcome::Opened;
  return fd;
}

void Hive::replaceWithFile(const std::string& text) {
  tw::hivetext::Entries entries;
  uint32_t seq = 0;
  tw::hivetext::Parse(text, seq, entries);
  m_entries = std::move(entries);
  m_seq = seq;
  m_loaded = true;
  m_loadFailed = false;
  // This process's changes not yet saved go on top of what the file holds.
  for (const Change& c : m_journal) apply(c);
}

void Hive::ensureLoaded() {
  if (m_loaded) return;
  auto now = std::chrono::steady_clock::now();
  // After a failed load, retries happen at most once per kReloadAfterMs; calls inside that window
  // return with nothing loaded.
  if (m_loadFailed && now - m_lastLoadFailure < std::chrono::milliseconds(kReloadAfterMs)) return;
  tw::FileLock lock;
  tw::UniqueFd fd = openLocked(false, lock);
  std::string text;
  // A missing file counts as a successful read of empty text, so the hive loads empty.
  bool ok = (fd.valid() && ReadAll(fd.get(), text)) || m_lastOpen == OpenOutcome::Missing;
  lock.Release();
  if (!ok) {
    // The warning is logged on the first failure, or whenever the file opened but could not be
    // read; repeated open failures stay silent.
    if (fd.valid() || !m_loadFailed)
      CEventLog().LogEvent(LOG_WARNING, "Unable to read settings file %s, will try again later",
                           m_path.c_str());
    m_loadFailed = true;
    m_lastLoadFailure = std::chrono::steady_clock::now();
    return;
  }
  if (IsDamaged(text)) {
    // Its content is never taken: the hive starts empty, the file is
    // moved aside (or, when it cannot be, left alone by every save).
    fd.reset();
    m_damage = SetAsideIfDamaged(m_path);
    text.clear();
  }
  replaceWithFile(text);
}

// On success the file stays open in m_update with m_updateLock held exclusively until saveLocked
// releases both.
bool Hive::beginUpdate() {
  if (m_update.valid()) return true;
  // Two rounds: a damaged file moved aside leaves the path free for a
  // new one, which then takes what this process holds.
  bool movedAside = false;
  for (int round = 0; round < 2; ++round) {
    tw::UniqueFd fd = openLocked(true, m_updateLock);
    if (!fd.valid()) return false;
    std::string text;
    if (!ReadAll(fd.get(), text)) {
      CEventLog().LogEvent(LOG_ERROR, "Unable to read hive file %s: %s", m_path.c_str(),
                           strerror(errno));
      m_updateLock.Release();
      m_lastOpen = OpenOutcome::Failed;
      return false;
    }
    if (IsDamaged(text)) {
      // The stuck message is logged only when the previous state was not already Stuck.
      Damage damage = setAsideLocked(m_path, fd.get(), text, m_damage != Damage::Stuck);
      m_updateLock.Release();
      if (damage == Damage::Stuck) {
        m_damage = Damage::Stuck;
        m_lastOpen = OpenOutcome::Damaged;
        return false;
      }
      m_damage = damage;
      movedAside = true;
      continue;  // moved aside, by this process or another: open the path again
    }
    m_damage = Damage::None;
    tw::hivetext::Entries ignored;
    uint32_t fileSeq = 0;
    tw::hivetext::Parse(text, fileSeq, ignored);
    // Another process saved since we read the file: take its content.
    if (!m_loaded || (fileSeq != m_seq && !(movedAside && text.empty()))) replaceWithFile(text);
    m_update = std::move(fd);
    return true;
  }
  m_lastOpen = OpenOutcome::Failed;
  return false;
}

bool Hive::saveLocked() {
  if (!m_update.valid()) {
    // With nothing journaled and no file held, saving succeeds without touching the file.
    if (m_journal.empty()) return true;
    if (!beginUpdate()) {
      if (m_lastOpen == OpenOutcome::Damaged)
        CEventLog().LogEvent(LOG_ERROR,
                             "Unable to save settings file %s, it is damaged and stays as it is",
                             m_path.c_str());
      else
        CEventLog().LogEvent(LOG_ERROR,
                             "Unable to save settings file %s, it stays locked by another process",
                             m_path.c_str());
      return false;
    }
  }
  // The file gets the next sequence number, for example 8 after 7; m_seq only follows once the
  // write has succeeded.
  std::string text = tw::hivetext::Format(m_seq + 1, m_entries);
  int fd = m_update.get();
  // The whole text is written from offset 0 and the file is cut to its length, so no tail of a
  // longer old version remains. The first failing step stops the chain, and errno is read right
  // after it.
  bool ok = ::lseek(fd, 0, SEEK_SET) == 0 && tw::WriteAll(fd, text.data(), text.size()) &&
            ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fdatasync(fd) == 0;
  int err = errno;
  m_updateLock.Release();
  // release() gives up ownership so the descriptor is closed exactly once; a close error counts
  // only when every earlier step succeeded.
  if (::close(m_update.release()) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // On failure the journal and m_seq are kept, so the changes stay in memory and are written by a
  // later save that reopens the file.
  if (!ok) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to write settings file %s: %s", m_path.c_str(),
                         strerror(err));
    ReportUnsaved(m_path, err);
    return false;
  }
  ++m_seq;
  m_journal.clear();
  return true;
}

bool Hive::apply(const Change& c, int* incResult) {
  switch (c.kind) {
    case Change::CreateKey: {
      bool added = false;
      std::string p = c.name;
      // The root itself is only added, never walked.
      if (p == "/") return m_entries.emplace(p, std::string()).second;
      // "/A/B/C" adds "/A/B/C", "/A/B" and "/A"; the result is true when any of them was new. Keys
      // are entries with an empty string.
      while (!p.empty() && p != "/") {
        added |= m_entries.emplace(p, std::string()).second;
        size_t cut = p.rfind('/');
        if (cut == std::string::npos || cut == 0) break;
        p.resize(cut);
      }
      return added;
    }
    case Change::Set:
    case Change::Inc: {
      // A value written always has its key, even after a re-read dropped it.
      std::string parent = ParentKey(c.name);
      // For example, setting "/A/B/V" first makes sure "/A/B" and "/A" exist.
      if (parent != "/") apply(Change{Change::CreateKey, parent, {}, 0});
      std::string& raw = m_entries[c.name];
      if (c.kind == Change::Set) {
        raw = c.raw;
      } else {
        // A missing value parses as 0; "41" with delta 1 becomes "42", stored as decimal text.
        int32_t v = Wrap32(static_cast<int64_t>(ParseInt(raw)) + c.delta);
        raw = tw::StrFormatC("%d", v);
        if (incResult) *incResult = v;
      }
      return true;
    }
    case Change::DeleteValue: {
      auto it = m_entries.find(c.name);
      // An empty string marks a key, so DeleteValue never removes a key.
      if (it == m_entries.end() || it->second.empty()) return false;
      m_entries.erase(it);
      return true;
    }
    case Change::DeleteKey:
      return removeKey(c.name, false);
    case Change::EmptyKey:
      return removeKey(c.name, true);
  }
  return false;
}

bool Hive::removeKey(const std::string& keyPath, bool keepKey) {
  bool removed = false;
  if (!keepKey) removed = m_entries.erase(keyPath) > 0;
  // The trailing slash keeps "/AB" from matching "/A"; the root's prefix "/" matches every entry.
  std::string prefix = keyPath == "/" ? keyPath : keyPath + "/";
  auto it = m_entries.lower_bound(prefix);
  // The map is sorted, so every descendant sits in one contiguous run starting at lower_bound.
  while (it != m_entries.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
    if (keepKey && it->first == keyPath) {
      ++it;
      continue;
    }
    it = m_entries.erase(it);
    removed = true;
  }
  return removed;
}

bool Hive::enumChild(const std::string& keyPath, unsigned long index, bool keys,
                     std::string& name) {
  TWLock lock(m_mutex);
  ensureLoaded();
  std::string key = KeyPath(keyPath);
  std::string prefix = key == "/" ? key : key + "/";
  unsigned long count = 0;
  for (auto it = m_entries.lower_bound(prefix);
       it != m_entries.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    const char* rest = it->first.c_str() + prefix.size();
    // Only direct children count: the key itself (empty rest) and deeper descendants are skipped,
    // and keys chooses empty entries (subkeys) or non-empty ones (values).
    if (!*rest || strchr(rest, '/')) continue;
    if (it->second.empty() != keys) continue;
    // index counts only the matching children in sorted order, so index 2 is the third match; each
    // call walks from the start again.
    if (count++ == index) {
      name = rest;
      return true;
    }
  }
  return false;
}

bool Hive::load() {
  TWLock lock(m_mutex);
  ensureLoaded();
  return m_loaded;
}

bool Hive::save() {
  TWLock lock(m_mutex);
  return saveLocked();
}

bool Hive::getValue(const std::string& fullName, std::string& raw) {
  TWLock lock(m_mutex);
  ensureLoaded();
  auto it = m_entries.find(UpperCopy(fullName));
  if (it == m_entries.end() || it->second.empty()) return false;
  raw = it->second;
  return true;
}

bool Hive::setValue(const std::string& fullName, const std::string& raw) {
  TWLock lock(m_mutex);
  // The result is ignored: the change is applied in memory and journaled either way.
  beginUpdate();  // when the file stays locked the change waits in the journal
  Change c{Change::Set, UpperCopy(fullName), raw, 0};
  apply(c);
  m_journal.push_back(std::move(c));
  return true;
}

bool Hive::incValue(const std::string& fullName, int delta, int& newValue) {
  TWLock lock(m_mutex);
  beginUpdate();
  Change c{Change::Inc, UpperCopy(fullName), {}, delta};
  // newValue is the value in memory, which may not be saved yet.
  apply(c, &newValue);
  m_journal.push_back(std::move(c));
  return true;
}

bool Hive::incValueSaved(const std::string& fullName, int delta, int& newValue, bool* busy) {
  TWLock lock(m_mutex);
  if (busy) *busy = false;
  // Holding the file lock first means beginUpdate has taken any newer file content, so the
  // increment starts from the saved value and is written at once.
  if (!beginUpdate()) {
    if (busy) *busy = m_lastOpen == OpenOutcome::Busy;
    return false;
  }
  Change c{Change::Inc, UpperCopy(fullName), {}, delta};
  int v = 0;
  apply(c, &v);
  m_journal.push_back(std::move(c));
  // On a failed save newValue is left unchanged, while the change stays in memory and in the
  // journal.
  if (!saveLocked()) return false;
  newValue = v;
  return true;
}

bool Hive::replaceValues(const std::string& keyPath, const NamedRaws& values) {
  TWLock lock(m_mutex);
  beginUpdate();  // when the file stays locked the changes wait in the journal
  std::string key = KeyPath(keyPath);
  std::string prefix = key == "/" ? key : key + "/";
  // The empty step and each set are all journaled, so replaying them after a re-read gives the
  // same values.
  Change empty{Change::EmptyKey, key, {}, 0};
  apply(empty);
  m_journal.push_back(std::move(empty));
  for (const auto& [name, raw] : values) {
    Change c{Change::Set, prefix + UpperCopy(name), raw, 0};
    apply(c);
    m_journal.push_back(std::move(c));
  }
  return true;
}

Hive::NamedRaws Hive::values(const std::string& keyPath) {
  TWLock lock(m_mutex);
  ensureLoaded();
  std::string key = KeyPath(keyPath);
  std::string prefix = key == "/" ? key : key + "/";
  NamedRaws found;
  for (auto it = m_entries.lower_bound(prefix);
       it != m_entries.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    const char* rest = it->first.c_str() + prefix.size();
    if (!*rest || strchr(rest, '/') || it->second.empty()) continue;
    found.emplace_back(rest, it->second);
  }
  return found;
}

void Hive::createKey(const std::string& keyPath) {
  TWLock lock(m_mutex);
  ensureLoaded();
  Change c{Change::CreateKey, KeyPath(keyPath), {}, 0};
  // Only a change that added an entry is journaled; this path does not open the file for update.
  if (apply(c)) m_journal.push_back(std::move(c));
}

bool Hive::keyExists(const std::string& keyPath) {
  // The root answers without loading the file.
  if (keyPath.empty() || keyPath == "/") return true;
  TWLock lock(m_mutex);
  ensureLoaded();
  // Any entry counts, so a value's full name is reported as existing too.
  return m_entries.count(UpperCopy(keyPath)) > 0;
}

bool Hive::enumKey(const std::string& keyPath, unsigned long index, std::string& name) {
  return enumChild(keyPath, index, true, name);
}

bool Hive::enumValue(const std::string& keyPath, unsigned long index, std::string& name) {
  return enumChild(keyPath, index, false, name);
}

bool Hive::deleteValue(const std::string& fullName) {
  TWLock lock(m_mutex);
  ensureLoaded();
  Change c{Change::DeleteValue, UpperCopy(fullName), {}, 0};
  if (!apply(c)) return false;
  m_journal.push_back(std::move(c));
  return true;
}

bool Hive::deleteKey(const std::string& keyPath) {
  TWLock lock(m_mutex);
  ensureLoaded();
  Change c{Change::DeleteKey, KeyPath(keyPath), {}, 0};
  if (!apply(c)) return false;
  m_journal.push_back(std::move(c));
  return true;
}

bool Hive::emptyKey(const std::string& keyPath) {
  TWLock lock(m_mutex);
  ensureLoaded();
  Change c{Change::EmptyKey, KeyPath(keyPath), {}, 0};
  if (!apply(c)) return false;
  m_journal.push_back(std::move(c));
  return true;
}

uint32_t Hive::sequenceNumber() {
  TWLock lock(m_mutex);
  // While the file is held for update, m_seq is the number read when the update began.
  if (m_update.valid()) return m_seq;
  tw::FileLock fileLock;
  tw::UniqueFd fd = openLocked(false, fileLock);
  std::string text;
  bool ok = fd.valid() && ReadAll(fd.get(), text);
  fileLock.Release();  // before the descriptor closes
  // A missing, busy or unreadable file gives 0.
  if (!ok) return 0;
  tw::hivetext::Entries ignored;
  uint32_t seq = 0;
  tw::hivetext::Parse(text, seq, ignored);
  return seq;
}

bool Hive::updating() {
  TWLock lock(m_mutex);
  return m_update.valid();
}

size_t Hive::pendingChanges() {
  TWLock lock(m_mutex);
  // replaceValues adds one change for the emptying plus one for each value.
  return m_journal.size();
}
