// Message: loading and sizing a mailbox entry.
#include "message.h"

#include <sys/stat.h>

#include "dataroots.h"
#include "eventlog.h"
#include "platform/textfmt.h"
#include "storedform.h"
#include "twsystem.h"

// Builds the id from the next GetNextId value as eight hex digits, then the local year, month,
// day, hour, minute and second. tm_year counts from 1900 and tm_mon from 0, which is why they are
// adjusted: a tm_mon of 2 prints as "03".
std::string GeneratedUniqueId() {
  TWDateTime now;
  struct tm t = now.getLocalTime();
  unsigned id = static_cast<unsigned>(GetNextId());
  return tw::StrFormatC("HM%08x%04d%02d%02d%02d%02d%02d", id, t.tm_year + 1900, t.tm_mon + 1,
                        t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

// A server entry starts as ServerOnly with no local copy, so Text and FilePath give empty strings
// until something sets them.
Message::Message(int number, int bytes) : size(bytes), serverNumber(number) {}

Message::~Message() = default;

const std::string& Message::Text() const { return Local(&LocalCopy::text); }
void Message::SetText(std::string bytes) { SetLocal(&LocalCopy::text, std::move(bytes)); }
const std::string& Message::FilePath() const { return Local(&LocalCopy::filePath); }
void Message::SetFilePath(std::string path) { SetLocal(&LocalCopy::filePath, std::move(path)); }

// Gives a static empty string when there is no copy. A reference into a present copy lasts only
// until the next SetText or SetFilePath, because SetLocal may free the copy.
const std::string& Message::Local(std::string LocalCopy::*field) const {
  static const std::string kNone;
  return m_local ? (*m_local).*field : kNone;
}

// Setting an empty value on an entry without a copy allocates nothing. Otherwise the copy is made
// if needed, the field is set, and the copy is freed again once both fields are empty.
void Message::SetLocal(std::string LocalCopy::*field, std::string value) {
  if (!m_local && value.empty()) return;
  if (!m_local) m_local = std::make_unique<LocalCopy>();
  (*m_local).*field = std::move(value);
  ReleaseEmptyCopy();
}

// Keeps the rule that m_local exists only while text or filePath holds something.
void Message::ReleaseEmptyCopy() {
  if (m_local && m_local->text.empty() && m_local->filePath.empty()) m_local.reset();
}

// A null id counts as empty, and the id is cut to kSpoolIdLength characters. An exception from
// either step is logged through DebugX and swallowed, so the entry keeps whatever was set before
// it.
Message::Message(const char* id) : store(MessageStore::Report) {
  try {
    uniqueId = GeneratedUniqueId();
    spoolId = std::string(id ? id : "").substr(0, kSpoolIdLength);
  } catch (...) {
    DebugX("message", __LINE__);
  }
}

// ReadText sits outside the try, so the file is read and closed even when the id or the path could
// not be set. The store starts as PendingFile and becomes PendingText only if the read gives text.
Message::Message(FILE* file, const char* path) : store(MessageStore::PendingFile) {
  try {
    uniqueId = GeneratedUniqueId();
    SetFilePath(path ? path : "");
  } catch (...) {
    DebugX("message", __LINE__);
  }
  ReadText(file);
}

// substr with a count keeps ids shorter than kUniqueIdMax whole.
void Message::SetUniqueId(const std::string& id) { uniqueId = id.substr(0, kUniqueIdMax); }

// Every store is listed and there is no default. Stores in the second group fall through to false.
bool Message::HasText() const {
  switch (store) {
    case MessageStore::HeaderOnlyText:
    case MessageStore::WholeText:
    case MessageStore::PendingText:
      return true;
    case MessageStore::ServerOnly:
    case MessageStore::HeaderOnlySpool:
    case MessageStore::WholeSpool:
    case MessageStore::Report:
    case MessageStore::PendingFile:
      break;
  }
  return false;
}

bool Message::HeaderOnly() const {
  return store == MessageStore::HeaderOnlySpool || store == MessageStore::HeaderOnlyText;
}

bool Message::IsLocal() const { return store == MessageStore::Report || IsPending(); }

bool Message::IsPending() const {
  return store == MessageStore::PendingText || store == MessageStore::PendingFile;
}

// Clearing both local fields frees the local copy. size and serverNumber stay as they are, so Size
// still gives the listed size.
void Message::DropStoredCopy() {
  store = MessageStore::ServerOnly;
  SetText({});
  spoolId.clear();
  SetFilePath({});
  headerAdded = 0;
}

// Where an entry's bytes are once ReadText has read them into text
// (read) or has none: the text form of its store, or the form without.
static MessageStore TextStore(MessageStore store, bool read) {
  // Examples: HeaderOnlySpool read becomes HeaderOnlyText, and unread it stays HeaderOnlySpool.
  // WholeText unread becomes ServerOnly. PendingText and PendingFile swap according to read.
  switch (store) {
    case MessageStore::PendingText:
    case MessageStore::PendingFile:
      return read ? MessageStore::PendingText : MessageStore::PendingFile;
    case MessageStore::HeaderOnlySpool:
      return read ? MessageStore::HeaderOnlyText : store;
    case MessageStore::HeaderOnlyText:
    case MessageStore::WholeText:
      return read ? store : MessageStore::ServerOnly;
    case MessageStore::ServerOnly:
    case MessageStore::WholeSpool:
      return read ? MessageStore::WholeText : store;
    case MessageStore::Report:
      break;  // a report message is served from its file
  }
  return store;
}

// An id that is not a spool id is logged without the id itself, and ReadText(nullptr) drops any
// text. A valid id is kept even when its file cannot be opened.
bool Message::Load(const char* id) {
  FILE* file = nullptr;
  try {
    std::string wanted = id ? id : "";
    if (!IsSpoolId(wanted)) {
      CEventLog().LogEvent(LOG_ERROR, "Unable to open %s", "a spool file with an unreadable number");
      ReadText(nullptr);
      return false;
    }
    spoolId = wanted;
    std::string path = SpoolPath(spoolId);
    file = fopen(path.c_str(), "rb");
    // The path is recorded only for a file that actually opened.
    if (file)
      SetFilePath(path);
    else
      CEventLog().LogEvent(LOG_ERROR, "Unable to open %s", path.c_str());
  } catch (...) {
    DebugX("message", __LINE__);
  }
  // Taken before ReadText, because ReadText closes the file. The result needs both an opened file
  // and text after the read.
  bool opened = file != nullptr;
  ReadText(file);
  return opened && HasText();
}

// The text is dropped and the store moved to its text-less form first, so every early return or
// failure leaves no stale text behind.
void Message::ReadText(FILE* file) {
  SetText({});
  store = TextStore(store, false);
  if (!file) return;
  try {
    long length = -1;
    // The length comes from seeking to the end. A failed seek or ftell leaves length at -1, and
    // the entry then gets no text, but the file is still closed.
    if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
    if (length >= 0 && fseek(file, 0, SEEK_SET) == 0) {
      std::string data(static_cast<size_t>(length), '\0');
      // fread may return fewer bytes than the file's length, and the buffer is cut to what
      // arrived.
      size_t got = length ? fread(data.data(), 1, data.size(), file) : 0;
      data.resize(got);
      size_t end = tw::FindStoredTerminator(data);
      // Example: 100 bytes with the terminator starting at 40 are cut to 45. A 3-byte file without
      // one grows to 8.
      if (end != std::string::npos) {
        data.resize(end + tw::kStoredTerminator.size());
      } else {
        data += tw::kStoredTerminator;
      }
      // The stored length replaces any listed size.
      size = static_cast<int>(data.size());
      SetText(std::move(data));
      store = TextStore(store, true);
    }
  } catch (...) {
    // After a failure the entry has no text and the text-less store. The fclose below still runs.
    DebugX("message", __LINE__);
    SetText({});
    store = TextStore(store, false);
  }
  fclose(file);
}

// A known size (set from LIST or by ReadText) wins. Otherwise the spool file is examined, and a
// failed stat or a file larger than INT32_MAX gives 0.
int Message::Size() const {
  try {
    if (size >= 0) return size;
    if (IsSpoolId(spoolId)) {
      struct stat st {};
      if (::stat(SpoolPath(spoolId).c_str(), &st) == 0 && st.st_size <= INT32_MAX)
        return static_cast<int>(st.st_size);
    }
  } catch (...) {
    DebugX("message", __LINE__);
  }
  return 0;
}

// An entry with a spool id opens its spool path, which also becomes FilePath; an invalid id gives
// null without a log line. Without a spool id the current filePath is used, as for a pending file.
FILE* Message::OpenSpool() {
  try {
    if (!spoolId.empty()) {
      if (!IsSpoolId(spoolId)) return nullptr;
      SetFilePath(SpoolPath(spoolId));
    }
    const std::string& path = FilePath();
    FILE* file = path.empty() ? nullptr : fopen(path.c_str(), "rb");
    if (!file) CEventLog().LogEvent(LOG_ERROR, "Unable to open %s", path.c_str());
    return file;
  } catch (...) {
    DebugX("message", __LINE__);
  }
  return nullptr;
}
