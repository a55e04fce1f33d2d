// FolderMessageSource: listing a folder of one-message files, reading,
// writing (complete before visible) and removing them.
#include "foldermessagesource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dataroots.h"
#include "platform/textfmt.h"
#include "twsystem.h"
#include "utilities.h"

namespace avwr {

// Literal characters are copied as they are. The single conversion is rebuilt from only its parsed
// flag, width and letter before StrFormatC sees it. Example: "msg%05x.msg" with 26 gives
// "msg0001a.msg".
bool FormatMessageName(const std::string& format, unsigned number, std::string& name) {
  name.clear();
  int conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      name += c;
      continue;
    }
    // A lone "%" at the end of the format fails.
    if (++i >= format.size()) return false;
    if (format[i] == '%') {
      name += '%';
      continue;
    }
    bool zero = false;
    if (format[i] == '0') {
      zero = true;
      ++i;
    }
    int width = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      width = width * 10 + (format[i] - '0');
      // Any width above 9 fails, so "%10d" is refused.
      if (width > 9) return false;
      ++i;
    }
    if (i >= format.size()) return false;
    const char conv = format[i];
    if (conv != 'd' && conv != 'u' && conv != 'x' && conv != 'X') return false;
    if (++conversions > 1) return false;
    std::string directive = std::string("%") + (zero ? "0" : "") + (width ? std::to_string(width) : "") + conv;
    name += tw::StrFormatC(directive.c_str(), number);
  }
  // The name must also be one plain entry inside the folder: not empty, not "." or "..", with no
  // slash and no control character.
  if (conversions != 1 || name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

FolderMessageSource::FolderMessageSource(std::string folder, std::string pattern, std::string nameFormat)
    : m_folder(std::move(folder)), m_pattern(std::move(pattern)), m_format(std::move(nameFormat)) {
  // Paths are built as folder + name, so the folder must end in "/"; an empty folder becomes "/".
  if (m_folder.empty() || m_folder.back() != '/') m_folder += '/';
  std::string probe;
  // The format is tried once with the number 1, and one that fails is replaced by the default
  // format.
  if (!FormatMessageName(m_format, 1, probe)) m_format = kDefaultMessageNameFormat;
}

FolderMessageSource::~FolderMessageSource() {
  // Part files of a batch never named, and the part of a message never ended, are removed.
  for (const std::string& part : m_batchParts) ::unlink(part.c_str());
  // A message begun and never ended leaves nothing behind.
  if (m_writing.valid()) {
    ::unlink(m_partPath.c_str());
    m_writingLock.ReleaseWithClose();
    m_writing.reset();
  }
}

bool FolderMessageSource::Matches(const std::string& name) const { return tw::WildcardMatch(name, m_pattern.c_str()); }

bool FolderMessageSource::Open() {
  m_table.Clear();
  m_names.clear();
  std::vector<std::string> names;
  for (TWDir dir(m_folder.c_str(), m_pattern.c_str()); !dir.atEnd(); dir.moveNext())
    if (!dir.isDir() && Matches(dir.fileName())) names.emplace_back(dir.fileName());
  // The listing is in name order. Each table entry's file field is its index into m_names, taken
  // as m_names.size() just before the push.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    tw::UniqueFd fd = tw::OpenRegularFile((m_folder + name).c_str(), O_RDONLY | O_NOFOLLOW);
    // Files that cannot be opened, read or stat'ed are skipped before anything is added, so the
    // table and m_names stay aligned.
    if (!fd.valid()) continue;
    ScannedMessage m;
    struct stat st {};
    if (!ReadHeaderBlock(fd.get(), m) || ::fstat(fd.get(), &st) != 0) continue;
    m.offset = 0;
    // One message per file: the offset is 0 and the length is the file size.
    m.length = static_cast<uint64_t>(st.st_size);
    m_table.Add(static_cast<uint32_t>(m_names.size()), m);
    m_names.push_back(name);
  }
  return true;
}

std::unique_ptr<ListedMessage> FolderMessageSource::GetMessage(int index) {
  // Out-of-range and unlisted indices give null.
  if (index < 0 || static_cast<size_t>(index) >= m_table.size() || !m_table[index].listed) return nullptr;
  auto m = std::make_unique<ListedMessage>();
  const MessageTable::Entry& e = m_table[index];
  m->file = m_folder + m_names[e.file];
  m->from = std::string(m_table.From(index));
  m->to = std::string(m_table.To(index));
  m->subject = std::string(m_table.Subject(index));
  m->date = static_cast<time_t>(e.date);
  m->source = this;
  m->index = index;
  m->offset = 0;
  m->length = e.length;
  return m;
}

bool FolderMessageSource::CreateMessage() {
  // Only one message is written at a time.
  if (m_writing.valid()) return false;
  // Each try draws a number. A final name that already exists, checked with lstat so links count
  // too, moves on to the next number. O_EXCL makes an existing part file fail with EEXIST, which
  // also leads to the next number.
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    int id = GetNextId();
    // A failed draw reports errno, or EIO when errno is 0.
    if (id < 0) return Fail(errno != 0 ? errno : EIO);
    std::string name;
    if (!FormatMessageName(m_format, static_cast<unsigned>(id), name)) return Fail(EINVAL);
    const std::string final = m_folder + name;
    struct stat st {};
    if (::lstat(final.c_str(), &st) == 0) continue;  // taken: the next number
    m_partPath = final + kPartSuffix;
    m_writing = tw::UniqueFd(::open(m_partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (m_writing.valid()) {
      // The part file is locked for as long as it is being written.
      m_writingLock.Acquire(m_writing.get(), tw::FileLock::Exclusive, 1, 0);
      m_writer.Start(m_writing.get());
      return true;
    }
    if (errno != EEXIST) return Fail(errno);
  }
  return Fail(EEXIST);
}

bool FolderMessageSource::EndMessage() {
  if (!m_writing.valid()) return false;
  bool ok = m_writer.Finish();
  if (!ok) Fail(m_writer.error());
  // In a batch the part is closed without fsync and not yet named.
  if (ok && m_batch) {
    // Flushed and named with the others at FinishBatch.
    m_writingLock.ReleaseWithClose();
    m_writing.reset();
    m_batchParts.push_back(m_partPath);
    return true;
  }
  // The part is flushed before the rename, so the final name never shows bytes that are not yet on
  // disk.
  if (ok && ::fsync(m_writing.get()) != 0) ok = Fail(errno);
  // The file stays open (and locked) until it has its final name.
  tw::UniqueFd writing = std::move(m_writing);
  if (ok && NamePart(m_partPath)) {
    m_writingLock.ReleaseWithClose();
    writing.reset();
    // The folder is synced after the rename so that the new name itself lasts.
    tw::SyncFolder(m_folder);
    return true;
  }
  ::unlink(m_partPath.c_str());
  m_writingLock.ReleaseWithClose();
  return false;
}

bool FolderMessageSource::NamePart(const std::string& part) {
  // The final name is the part path without kPartSuffix.
  std::string final = part.substr(0, part.size() - std::char_traits<char>::length(kPartSuffix));
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    // The rename never replaces a file. On EEXIST a fresh number is drawn and tried again. ENOENT
    // is reported as kMessageMoved, and any other error fails at once.
    if (tw::RenameNoReplace(part.c_str(), final.c_str())) {
      m_lastWritten = final;
      return true;
    }
    if (errno != EEXIST) return Fail(errno == ENOENT ? kMessageMoved : errno);
    int id = GetNextId();
    std::string name;
    if (id < 0 || !FormatMessageName(m_format, static_cast<unsigned>(id), name)) return Fail(EEXIST);
    final = m_folder + name;
  }
  return Fail(EEXIST);
}

void FolderMessageSource::BeginBatch() {
  m_batch = true;
  m_batchParts.clear();
}

// Returns one flag per part written in the batch, in the order the parts were written.
std::vector<bool> FolderMessageSource::FinishBatch() {
  m_batch = false;
  std::vector<bool> named(m_batchParts.size(), false);
  if (m_batchParts.empty()) return named;
  // Every part whole on disk first (one flush of the file system instead
  // of one a file), then the names, then the folder.
  tw::UniqueFd folder(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // If the folder cannot be opened or flushed, all parts are removed and every flag stays false.
  if (!folder.valid() || ::syncfs(folder.get()) != 0) {
    Fail(errno);
    for (const std::string& part : m_batchParts) ::unlink(part.c_str());
    m_batchParts.clear();
    return named;
  }
  for (size_t i = 0; i < m_batchParts.size(); ++i) {
    named[i] = NamePart(m_batchParts[i]);
    // A part that cannot be named is removed.
    if (!named[i]) ::unlink(m_batchParts[i].c_str());
  }
  tw::SyncFolder(m_folder);
  m_batchParts.clear();
  return named;
}

bool FolderMessageSource::OpenRead(const ListedMessage& message) {
  // Any earlier reading file is closed first, even when this open fails.
  m_reading.reset();
  if (message.source != this) return false;
  m_reading = tw::OpenRegularFile(message.file.c_str(), O_RDONLY | O_NOFOLLOW);
  if (!m_reading.valid()) return Fail(errno == ENOENT ? kMessageMoved : errno);
  return true;
}

// Returns 0 at end of file or with no open file, and -1 with m_lastError set on an error; EINTR
// retries the read.
int FolderMessageSource::Read(char* buffer, int size) {
  if (!m_reading.valid() || size <= 0) return 0;
  for (;;) {
    ssize_t n = ::read(m_reading.get(), buffer, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) m_lastError = errno;
    return n < 0 ? -1 : static_cast<int>(n);
  }
}

bool FolderMessageSource::CloseRead() {
  bool was = m_reading.valid();
  m_reading.reset();
  return was;
}

bool FolderMessageSource::Exists() {
  struct stat st {};
  if (!m_watching) {
    m_watch.Watch(m_folder);
    m_watching = true;
  } else {
    // Look here drops the changes seen so far, so HasChanged reports only those made after this
    // call.
    m_watch.Look();  // from here on
  }
  return ::stat(m_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FolderMessageSource::HasChanged() {
  // The first call starts the watch and reports a change, since nothing has been seen yet.
  if (!m_watching) {
    m_watch.Watch(m_folder);
    m_watching = true;
    return true;
  }
  return m_watch.Look() != tw::FolderChange::None;
}

bool FolderMessageSource::Delete(const ListedMessage& message) {
  // Only files of this source whose path lies under m_folder are removed; any other file fails
  // with kMessageMoved.
  if (message.source != this || message.file.compare(0, m_folder.size(), m_folder) != 0) return Fail(kMessageMoved);
  if (::unlink(message.file.c_str()) != 0) return Fail(errno == ENOENT ? kMessageMoved : errno);
  return true;
}

}  // namespace avwr
