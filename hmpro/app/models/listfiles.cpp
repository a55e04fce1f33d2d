// The pattern and word lists of the rules folder: listing, editor text,
// sorting and locked saving.
#include "listfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "eventlog.h"
#include "platform/fsops.h"
#include "platform/namedevent.h"
#include "platform/replacingfile.h"
#include "rulesfolder.h"
#include "textcase.h"
#include "twsystem.h"

namespace {

// User extension first, shipped extension second; ListNames, Open and the list functions below
// pick them by these two fields.
constexpr ListKindInfo kPatternInfo = {
    "lst", "sls", "Pattern Lists",
    "Hollowmere has the following pattern matching lists. To edit a lists contents double click on the lists name "
    "below.",
    "Enter one list item per line. You may use wildcards in entries.", 103};
constexpr ListKindInfo kWordInfo = {
    "wrd", "swd", "Word Lists",
    "Hollowmere has the following word match lists. To edit a lists contents double click on the lists name below.",
    "Enter words for the list separated by spaces. Wildcards are not used for word matching.", 107};

// At least one character must precede the dot: "a.lst" matches, ".lst" and "alst" do not.
bool EndsWithExtension(const std::string& name, const char* extension) {
  size_t n = std::strlen(extension);
  return name.size() > n + 1 && name[name.size() - n - 1] == '.' &&
         name.compare(name.size() - n, n, extension) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Case-blind first, bytes on a tie; empty lines after every other.
bool LineBefore(const std::string& a, const std::string& b) {
  // A non-empty line comes before an empty one; two empty lines tie.
  if (a.empty() != b.empty()) return b.empty();
  std::string la = tw::LowerCopy(a), lb = tw::LowerCopy(b);
  // "apple" sorts before "Banana"; "Apple" and "apple" tie case-blind, and the byte compare puts
  // "Apple" first.
  if (la != lb) return la < lb;
  return a < b;
}

// Whether path still names the open file fd (no other file renamed over it).
bool NamesOpenFile(const std::string& path, int fd) {
  // Same device and inode means the same file; a file renamed over the path has another inode.
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// Raised by ReloadOnExit at each exit of WriteLocked, whether or not anything was saved.
void SetReloadEvent() { tw::NamedEvent::SetExisting(kListReloadEvent); }

}  // namespace

// Any kind other than Pattern gets the word lists' info.
const ListKindInfo& ListKindInfoFor(ListKind kind) { return kind == ListKind::Pattern ? kPatternInfo : kWordInfo; }

std::vector<std::string> ListNames(ListKind kind, const std::string& rulesFolder) {
  const ListKindInfo& info = ListKindInfoFor(kind);
  // The set drops the duplicate when a list has both a user and a shipped file and sorts names
  // bytewise: "spam.lst" and "spam.sls" give one "spam", while "Spam" stays a separate name.
  std::set<std::string> names;
  for (TWDir dir(rulesFolder.c_str(), "*"); !dir.atEnd(); dir.moveNext()) {
    if (dir.isDir()) continue;
    std::string name = dir.fileName();
    for (const char* ext : {info.extension, info.shippedExtension})
      if (EndsWithExtension(name, ext)) names.insert(name.substr(0, name.size() - std::strlen(ext) - 1));
  }
  return {names.begin(), names.end()};
}

LineEnd DetectLineEnd(const std::string& bytes) {
  size_t lf = bytes.find('\n');
  // Only the first line end decides: "a\r\nb\n" is CRLF, and a file with no line feed at all is
  // LF.
  return lf != std::string::npos && lf > 0 && bytes[lf - 1] == '\r' ? LineEnd::CRLF : LineEnd::LF;
}

std::string EditorTextFromFile(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    // Each CR before an LF is dropped and a lone CR is kept; NULs become blanks so the editor's
    // text does not end at them.
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text.push_back(c == '\0' ? ' ' : c);
  }
  return text;
}

std::string FileTextFromEditor(const std::string& text, LineEnd lineEnd) {
  // In LF mode a CRLF typed or pasted in is still reduced to LF.
  if (lineEnd == LineEnd::LF) return EditorTextFromFile(text);
  // The text is normalised first so a CRLF already in it does not become CR CR LF.
  std::string normal = EditorTextFromFile(text);
  std::string bytes;
  bytes.reserve(normal.size() + normal.size() / 16);
  for (char c : normal) {
    if (c == '\n') bytes.push_back('\r');
    bytes.push_back(c);
  }
  return bytes;
}

std::string SortListText(const std::string& bytes) {
  const std::string separator = DetectLineEnd(bytes) == LineEnd::CRLF ? "\r\n" : "\n";
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    // Splitting by the file's own line end keeps a trailing line end as a final empty line, which
    // sorts last: "b\na\n" gives "a\nb\n".
    size_t end = bytes.find(separator, start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + separator.size();
  }
  std::stable_sort(lines.begin(), lines.end(), LineBefore);
  std::string sorted;
  sorted.reserve(bytes.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) sorted += separator;
    sorted += lines[i];
  }
  return sorted;
}

ListEditorModel::ListEditorModel(ListKind kind) : m_kind(kind), m_sleep([](int ms) { tw::SleepMs(ms); }) {}

// Always the user extension, even while the text came from the shipped file.
std::string ListEditorModel::fileName() const {
  return m_name + "." + ListKindInfoFor(m_kind).extension;
}

bool ListEditorModel::Open(const std::string& requested) {
  const ListKindInfo& info = ListKindInfoFor(m_kind);
  std::string userPath, shippedPath;
  // Open fails only when ListFilePath refuses the name for either extension; a list with no file
  // at all opens empty, with Source::None and LF.
  if (!ListFilePath(requested, info.extension, userPath) || !ListFilePath(requested, info.shippedExtension, shippedPath))
    return false;
  // List names ignore case, as the filter does when it reads them: a rule
  // naming "Spam" edits spam.lst rather than starting a second list.
  std::string listName = requested;
  // The case-blind search runs only when neither file exists under the exact name; the first match
  // in ListNames' sorted order wins.
  if (!IsRegularFile(userPath) && !IsRegularFile(shippedPath)) {
    for (const std::string& name : ListNames(m_kind, RulesFolder()))
      if (tw::EqualsNoCase(name, requested)) {
        listName = name;
        ListFilePath(listName, info.extension, userPath);
        ListFilePath(listName, info.shippedExtension, shippedPath);
        break;
      }
  }
  m_name = listName;
  m_userPath = userPath;
  m_source = Source::None;
  std::string bytes;
  if (IsRegularFile(userPath)) {
    m_source = Source::User;
    // A read failure leaves the text empty but keeps the source found.
    if (!tw::ReadFileContents(userPath, bytes)) bytes.clear();
  } else if (IsRegularFile(shippedPath)) {
    m_source = Source::Shipped;
    if (!tw::ReadFileContents(shippedPath, bytes)) bytes.clear();
  }
  m_lineEnd = DetectLineEnd(bytes);
  m_text = EditorTextFromFile(bytes);
  return true;
}

ListEditorModel::SaveResult ListEditorModel::Save(const std::string& editorText, SortMode mode) {
  return WriteLocked(false, [&](const std::string&) {
    // The line end is the one found at Open, so a CRLF file stays CRLF.
    std::string bytes = FileTextFromEditor(editorText, m_lineEnd);
    if (mode == SortMode::Sorted) bytes = SortListText(bytes);
    return bytes;
  });
}

ListEditorModel::SaveResult ListEditorModel::AppendLine(const std::string& line) {
  // Reading the file under the lock keeps an append that another writer made meanwhile.
  return WriteLocked(true, [&](const std::string& current) {
    // A list not saved by the user yet starts from its shipped content.
    std::string bytes = current;
    // m_text is the shipped text loaded at Open, turned back into the file's line ends.
    if (bytes.empty() && m_source == Source::Shipped) bytes = FileTextFromEditor(m_text, m_lineEnd);
    const char* end = m_lineEnd == LineEnd::CRLF ? "\r\n" : "\n";
    // A last line without its line end would run into the new one.
    if (!bytes.empty() && bytes.back() != '\n') bytes += end;
    // Example: current "a" in LF gives "a\n", then the line, then "\n".
    bytes += line;
    bytes += end;
    return bytes;
  });
}

ListEditorModel::SaveResult ListEditorModel::WriteLocked(bool readCurrent,
                                                         const std::function<std::string(const std::string&)>& make) {
  struct ReloadOnExit {
    // The destructor raises the reload event on every return below, failures and Locked included.
    ~ReloadOnExit() { SetReloadEvent(); }
  } reload;
  m_error = 0;
  if (m_userPath.empty()) return SaveResult::WriteFailed;

  // The lock is the list file's own, the one the filter reads it under, so
  // no lock file is left in the user's folder. A list the user has not
  // saved yet locks its shipped file, which the filter reads meanwhile. A
  // file renamed over the one locked is locked anew, so a writer reads
  // what the one before it wrote.
  std::string shippedPath;
  ListFilePath(m_name, ListKindInfoFor(m_kind).shippedExtension, shippedPath);
  tw::UniqueFd held;
  tw::FileLock lock;
  // The loop ends with the lock held, with no file to lock, or by returning; held and lock stay
  // alive until the function returns, so the lock covers the read, the write and the commit.
  for (int attempt = 1;; ++attempt) {
    std::string lockPath = m_userPath;
    tw::RegularOpen how = tw::RegularOpen::Failed;
    held = tw::OpenRegularFile(lockPath.c_str(), O_RDONLY, 0, &how);
    if (!held.valid() && how != tw::RegularOpen::Failed && !shippedPath.empty()) {
      lockPath = shippedPath;
      held = tw::OpenRegularFile(lockPath.c_str(), O_RDONLY, 0, &how);
    }
    if (!held.valid() && how == tw::RegularOpen::Failed) {
      m_error = errno;
      CEventLog().LogEvent(LOG_ERROR, "Unable to lock list %s", m_userPath.c_str());
      return SaveResult::WriteFailed;
    }
    if (!held.valid()) break;  // no file of the list yet: nothing to lock
    if (lock.Acquire(held.get(), tw::FileLock::Exclusive, 1, 0)) {
      // Still the list's file: the user's, or the shipped one while the
      // user has none.
      if (NamesOpenFile(lockPath, held.get()) && (lockPath == m_userPath || !IsRegularFile(m_userPath))) break;
      // Another file took the path, or the user file appeared while the shipped one was locked:
      // release and try again.
      lock.Release();
    }
    // Up to kLockTries attempts with kLockIntervalMs between them before giving up with Locked.
    if (attempt >= kLockTries) {
      CEventLog().LogEvent(LOG_ERROR, "List %s stayed locked; it was not saved", m_userPath.c_str());
      return SaveResult::Locked;
    }
    m_sleep(kLockIntervalMs);
  }

  // The file as it is now, under the lock.
  std::string current;
  // Without a user file the current text stays empty, so AppendLine starts from the shipped
  // content.
  if (readCurrent && IsRegularFile(m_userPath) && !tw::ReadFileContents(m_userPath, current)) {
    m_error = errno;
    CEventLog().LogEvent(LOG_ERROR, "Unable to write list %s", m_userPath.c_str());
    return SaveResult::WriteFailed;
  }
  std::string bytes = make(current);
  std::string temp = tw::ReplacingFile::TempBeside(m_userPath);
  if (temp.empty()) {
    m_error = errno;
    return SaveResult::WriteFailed;
  }
  tw::ReplacingFile file(m_userPath, temp, 0644);
  if (!file.valid()) {
    m_error = errno;
    CEventLog().LogEvent(LOG_ERROR, "Unable to write list %s", m_userPath.c_str());
    return SaveResult::WriteFailed;
  }
  file.KeepTargetMode();
  // Anything but Replaced counts as failure; m_error takes errno from that point.
  if (!file.Write(bytes) || file.Commit() != tw::ReplacingFile::Outcome::Replaced) {
    m_error = errno;
    CEventLog().LogEvent(LOG_ERROR, "Unable to write list %s", m_userPath.c_str());
    return SaveResult::WriteFailed;
  }
  // After a save the editor text mirrors the bytes written, sorted ones included.
  m_source = Source::User;
  m_text = EditorTextFromFile(bytes);
  return SaveResult::Saved;
}

bool CreateList(ListKind kind, const std::string& listName) {
  const ListKindInfo& info = ListKindInfoFor(kind);
  std::string userPath, shippedPath;
  if (!ListFilePath(listName, info.extension, userPath) || !ListFilePath(listName, info.shippedExtension, shippedPath))
    return false;
  // A name that already has a shipped list is refused; O_EXCL refuses an existing user file and
  // O_NOFOLLOW a symbolic link at the path.
  if (IsRegularFile(shippedPath)) return false;
  tw::UniqueFd fd(::open(userPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  // The empty file is closed when fd goes out of scope.
  return fd.valid();
}

bool DeleteList(ListKind kind, const std::string& listName) {
  std::string userPath;
  if (!ListFilePath(listName, ListKindInfoFor(kind).extension, userPath)) return false;
  // Only the user file is removed; a shipped file of the same name stays, so the list goes back to
  // it.
  return ::unlink(userPath.c_str()) == 0;
}

ListDeletePlan PlanListDelete(ListKind kind, const std::string& listName) {
  const ListKindInfo& info = ListKindInfoFor(kind);
  ListDeletePlan plan;
  std::string userPath, shippedPath;
  if (!ListFilePath(listName, info.extension, userPath) || !ListFilePath(listName, info.shippedExtension, shippedPath)) {
    plan.notice = "The list \"" + listName + "\" cannot be deleted.";
    return plan;
  }
  const bool user = IsRegularFile(userPath), shipped = IsRegularFile(shippedPath);
  // Both files: deleting goes back to the shipped list; user only: a full delete; shipped only:
  // nothing to do; neither, or a refused name: only a notice.
  if (user && shipped) {
    plan.action = ListDeleteAction::BackToShipped;
    plan.question = "The list \"" + listName +
                    "\" came with Hollowmere Pro and you have changed it.\n\nGo back to the list as it came with "
                    "Hollowmere Pro? Your changes to it are lost.";
  } else if (user) {
    plan.action = ListDeleteAction::DeleteOwn;
    plan.question = "Delete your list \"" + listName + "\" and all its entries?";
  } else if (shipped) {
    plan.action = ListDeleteAction::NothingToDelete;
    plan.notice = "The list \"" + listName +
                  "\" came with Hollowmere Pro and holds none of your changes: there is nothing to delete.";
  } else {
    plan.notice = "The list \"" + listName + "\" cannot be deleted.";
  }
  return plan;
}
