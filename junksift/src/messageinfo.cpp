// MessageInfo: opening the spool file, parts and their selection, user
// macros, the address cursor and the whole-message download.
#include "messageinfo.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "eventlog.h"
#include "mailaddress.h"
#include "message.h"
#include "messagesource.h"
#include "utilities.h"

namespace {

// While another holder keeps writers out of the spool file a little
// longer, the view waits this long for it.
constexpr int kSpoolShareTries = 10;
constexpr int kSpoolShareIntervalMs = 50;

const std::string kNoText;

}  // namespace

MessageInfo::MessageInfo(std::shared_ptr<const ChunkLimits> limits) : m_limits(std::move(limits)) {}

MessageInfo::~MessageInfo() {
  try {
    Reset(nullptr, nullptr);
  } catch (...) {
    DebugX("messageinfo", __LINE__);
  }
}

bool MessageInfo::Open(const MessageDescriptor* descriptor) {
  if (m_open) return true;
  m_descriptor = descriptor;
  const char* path = descriptor && descriptor->spoolPath ? descriptor->spoolPath : "";
  CloseStream();
  // Without a change of the access time: a spool file is read just after
  // it is written, when relatime would write its inode anew. Only the
  // file's owner may ask that; another user's file opens as it is.
  tw::UniqueFd file(*path ? ::open(path, O_RDONLY | O_CLOEXEC | O_NOATIME) : -1);
  if (!file.valid() && errno == EPERM && *path) file.reset(::open(path, O_RDONLY | O_CLOEXEC));
  if (file.valid() && !m_streamLock.Acquire(file.get(), tw::FileLock::Shared, kSpoolShareTries, kSpoolShareIntervalMs))
    file.reset();
  // The parts are read straight from a copy in memory, taken with one
  // read while writers are kept out: no seek or read of the file per part
  // or line. The file stays open, and writers out, until the view closes.
  if (file.valid() && m_text.ReadFd(file.get()) && !m_text.Text().empty()) {
    m_file = std::move(file);
    m_partSource = ChunkSource(m_text.Text());
  } else if (file.valid()) {
    // Read through a stream instead, which then owns the file.
    m_stream = ::fdopen(file.get(), "rb");
    if (m_stream) file.release();
    m_partSource = ChunkSource(m_stream);
  }
  if (!m_partSource) {
    m_streamLock.Release();
    CEventLog().LogEvent(LOG_ERROR, "mailmgr: Unable to open %s", path);
    return false;
  }
  m_parts.clear();
  m_headerIndexPart = nullptr;
  m_parts.push_back(std::make_unique<Chunk>(0, m_limits));
  m_selected = m_parts.front().get();
  m_selectedNumber = 1;
  m_partsCounted = false;
  for (int n = 1; n <= kUserMacroCount; ++n) m_selected->SetUserMacro(n, m_userMacros[n - 1]);
  m_selected->Parse(false, m_partSource, m_parts);
  m_open = true;
  m_messageSizeAsked = false;
  return true;
}

const tw::WildcardTextIndex& MessageInfo::HeaderIndex(const Chunk& part) {
  const std::string& text = part.HeaderText();
  if (!m_headerIndex) m_headerIndex = std::make_unique<tw::WildcardTextIndex>();
  if (m_headerIndexPart != &part || m_headerIndexText != text.data() || m_headerIndexSize != text.size()) {
    m_headerIndex->Build(text);
    m_headerIndexPart = &part;
    m_headerIndexText = text.data();
    m_headerIndexSize = text.size();
  }
  return *m_headerIndex;
}

int MessageInfo::MessageSize() {
  if (!m_messageSizeAsked) {
    m_messageSize = m_source ? m_source->MessageSize() : 0;
    m_messageSizeAsked = true;
  }
  return m_messageSize;
}

void MessageInfo::Reset(const MessageDescriptor* descriptor, MessageSource* source) {
  m_descriptor = descriptor;
  m_source = source;
  CloseStream();
  m_open = false;
  m_selected = nullptr;
  m_parts.clear();
  m_headerIndexPart = nullptr;
  m_selectedNumber = 0;
  m_partsCounted = false;
  ClearAddressCursor();
}

void MessageInfo::Close() { CloseStream(); }

void MessageInfo::CloseStream() {
  m_partSource = ChunkSource();
  if (m_stream || m_file.valid()) m_streamLock.ReleaseWithClose();
  m_streamLock.Release();
  if (m_stream) std::fclose(m_stream);
  m_stream = nullptr;
  m_file.reset();
  m_text.Clear();
}

void MessageInfo::EnsureLoaded(const MessageDescriptor* descriptor) {
  try {
    m_descriptor = descriptor;
    if (!m_source || !m_source->MessageHeaderOnly()) return;
    // The address cursor belongs to the running rule, not to the file.
    std::optional<std::string> addresses = std::move(m_addressCopy);
    size_t addressPos = m_addressPos;
    Reset(descriptor, m_source);
    m_addressCopy = std::move(addresses);
    m_addressPos = addressPos;
    m_source->DownloadWholeMessage();  // on failure the header-only file is opened again
    Open(descriptor);
  } catch (...) {
    DebugX("messageinfo", __LINE__);
  }
}

int MessageInfo::GetSegmentCount() {
  if (m_partsCounted) return static_cast<int>(m_parts.size());
  if (!Open(m_descriptor)) return 0;
  EnsureLoaded(m_descriptor);
  if (!m_open || !m_partSource || m_parts.empty()) return 0;
  m_headerIndexPart = nullptr;
  m_parts.front()->Parse(true, m_partSource, m_parts);
  m_partsCounted = true;
  return static_cast<int>(m_parts.size());
}

bool MessageInfo::SelectSegment(int number) {
  if (!Open(m_descriptor)) return false;
  if (number == 1) {
    m_selected = m_parts.front().get();
    m_selectedNumber = 1;
    return true;
  }
  if (number < 2) return false;
  // A download during the count parses the message anew and selects
  // part 1; otherwise the selection stays as it was.
  if (number <= GetSegmentCount()) {
    m_selected = m_parts[static_cast<size_t>(number - 1)].get();
    m_selectedNumber = number;
    return true;
  }
  return false;
}

void MessageInfo::ReleaseBodies() {
  for (auto& part : m_parts) part->ReleaseBody();
}

bool MessageInfo::WildcardMatchBody(const char* pattern) {
  try {
    if (!pattern || !Open(m_descriptor)) return false;
    EnsureLoaded(m_descriptor);
    if (!m_open || !m_partSource || !m_selected) return false;
    return m_selected->WildcardMatchBody(m_partSource, pattern);
  } catch (...) {
    DebugX("messageinfo", __LINE__);
  }
  return false;
}

bool MessageInfo::WildcardMatchRawBody(const char* pattern) {
  try {
    if (!pattern || !Open(m_descriptor)) return false;
    EnsureLoaded(m_descriptor);
    if (!m_open || !m_partSource || !m_selected) return false;
    return m_selected->WildcardMatchRawBody(m_partSource, pattern);
  } catch (...) {
    DebugX("messageinfo", __LINE__);
  }
  return false;
}

Chunk* MessageInfo::OpenSelectedPart() {
  if (!Open(m_descriptor)) return nullptr;
  return m_partSource ? m_selected : nullptr;
}

Chunk* MessageInfo::LoadedSelectedPart() {
  if (!Open(m_descriptor)) return nullptr;
  EnsureLoaded(m_descriptor);
  return m_open && m_partSource ? m_selected : nullptr;
}

void MessageInfo::SetUserMacro(int number, const std::string& text) {
  if (number < 1 || number > kUserMacroCount) return;
  m_userMacros[number - 1] = text;
  if (Open(m_descriptor)) m_parts.front()->SetUserMacro(number, text);
}

void MessageInfo::ClearUserMacros() {
  for (auto& macro : m_userMacros) macro.clear();
}

const std::string& MessageInfo::UserMacro(int number) const {
  if (number < 1 || number > kUserMacroCount) return kNoText;
  return m_userMacros[number - 1];
}

void MessageInfo::StartAddresses(std::optional<std::string> value) {
  m_addressCopy = std::move(value);
  m_addressPos = 0;
}

bool MessageInfo::NextAddress(std::string& address) {
  address.clear();
  if (!m_addressCopy || m_addressPos >= m_addressCopy->size()) return false;
  const std::string& text = *m_addressCopy;
  // The entry runs up to the next comma outside double quotes.
  size_t end = m_addressPos;
  while (end < text.size() && text[end] != ',') {
    if (text[end] == '"') {
      size_t close = text.find('"', end + 1);
      end = close == std::string::npos ? text.size() : close + 1;
    } else {
      ++end;
    }
  }
  // Only this entry is searched, so a "<" of a later entry is not taken
  // for this one's address.
  std::string entry = text.substr(m_addressPos, end - m_addressPos);
  ParseAddress(entry.data(), address);
  if (address.empty()) return false;
  if (end < text.size()) ++end;  // the comma
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t' || text[end] == '\r' || text[end] == '\n')) ++end;
  m_addressPos = end;
  return true;
}
