// MessageInfo: opening the spool file, parts and their selection, user
// macros, the address cursor and the whole-message download.
#include "messageinfo.h"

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

MessageInfo::MessageInfo(std::shared_ptr<const ChunkLimits> limits) : limits_(std::move(limits)) {}

MessageInfo::~MessageInfo() {
  try {
    Reset(nullptr, nullptr);
  } catch (...) {
    DebugX("messageinfo", __LINE__);
  }
}

bool MessageInfo::Open(const MessageDescriptor* descriptor) {
  if (open_) return true;
  descriptor_ = descriptor;
  const char* path = descriptor && descriptor->spoolPath ? descriptor->spoolPath : "";
  CloseStream();
  FILE* file = *path ? std::fopen(path, "rbe") : nullptr;
  if (file && !streamLock_.Acquire(fileno(file), tw::FileLock::Shared, kSpoolShareTries, kSpoolShareIntervalMs)) {
    std::fclose(file);
    file = nullptr;
  }
  if (!file) {
    CEventLog().LogEvent(LOG_ERROR, "mailmgr: Unable to open %s", path);
    return false;
  }
  stream_ = file;
  parts_.clear();
  parts_.push_back(std::make_unique<Chunk>(0, limits_));
  selected_ = parts_.front().get();
  selectedNumber_ = 1;
  partsCounted_ = false;
  for (int n = 1; n <= kUserMacroCount; ++n) selected_->SetUserMacro(n, userMacros_[n - 1]);
  selected_->Parse(false, stream_, parts_);
  open_ = true;
  messageSize_ = source_ ? source_->MessageSize() : 0;
  return true;
}

void MessageInfo::Reset(const MessageDescriptor* descriptor, MessageSource* source) {
  descriptor_ = descriptor;
  source_ = source;
  CloseStream();
  open_ = false;
  selected_ = nullptr;
  parts_.clear();
  selectedNumber_ = 0;
  partsCounted_ = false;
  ClearAddressCursor();
}

void MessageInfo::Close() { CloseStream(); }

void MessageInfo::CloseStream() {
  streamLock_.Release();
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
}

void MessageInfo::EnsureLoaded(const MessageDescriptor* descriptor) {
  try {
    descriptor_ = descriptor;
    if (!source_ || !source_->MessageHeaderOnly()) return;
    // The address cursor belongs to the running rule, not to the file.
    std::optional<std::string> addresses = std::move(addressCopy_);
    size_t addressPos = addressPos_;
    Reset(descriptor, source_);
    addressCopy_ = std::move(addresses);
    addressPos_ = addressPos;
    source_->DownloadWholeMessage();  // on failure the header-only file is opened again
    Open(descriptor);
  } catch (...) {
    DebugX("messageinfo", __LINE__);
  }
}

int MessageInfo::GetSegmentCount() {
  if (partsCounted_) return static_cast<int>(parts_.size());
  if (!Open(descriptor_)) return 0;
  EnsureLoaded(descriptor_);
  if (!open_ || !stream_ || parts_.empty()) return 0;
  parts_.front()->Parse(true, stream_, parts_);
  partsCounted_ = true;
  return static_cast<int>(parts_.size());
}

bool MessageInfo::SelectSegment(int number) {
  if (!Open(descriptor_)) return false;
  if (number == 1) {
    selected_ = parts_.front().get();
    selectedNumber_ = 1;
    return true;
  }
  if (number < 2) return false;
  // A download during the count parses the message anew and selects
  // part 1; otherwise the selection stays as it was.
  if (number <= GetSegmentCount()) {
    selected_ = parts_[static_cast<size_t>(number - 1)].get();
    selectedNumber_ = number;
    return true;
  }
  return false;
}

bool MessageInfo::WildcardMatchBody(const char* pattern) {
  try {
    if (!pattern || !Open(descriptor_)) return false;
    EnsureLoaded(descriptor_);
    if (!open_ || !stream_ || !selected_) return false;
    return selected_->WildcardMatchBody(stream_, pattern);
  } catch (...) {
    DebugX("messageinfo", __LINE__);
  }
  return false;
}

bool MessageInfo::WildcardMatchRawBody(const char* pattern) {
  try {
    if (!pattern || !Open(descriptor_)) return false;
    EnsureLoaded(descriptor_);
    if (!open_ || !stream_ || !selected_) return false;
    return selected_->WildcardMatchRawBody(stream_, pattern);
  } catch (...) {
    DebugX("messageinfo", __LINE__);
  }
  return false;
}

Chunk* MessageInfo::OpenSelectedPart() {
  if (!Open(descriptor_)) return nullptr;
  return stream_ ? selected_ : nullptr;
}

Chunk* MessageInfo::LoadedSelectedPart() {
  if (!Open(descriptor_)) return nullptr;
  EnsureLoaded(descriptor_);
  return open_ && stream_ ? selected_ : nullptr;
}

void MessageInfo::SetUserMacro(int number, const std::string& text) {
  if (number < 1 || number > kUserMacroCount) return;
  userMacros_[number - 1] = text;
  if (Open(descriptor_)) parts_.front()->SetUserMacro(number, text);
}

void MessageInfo::ClearUserMacros() {
  for (auto& macro : userMacros_) macro.clear();
}

const std::string& MessageInfo::UserMacro(int number) const {
  if (number < 1 || number > kUserMacroCount) return kNoText;
  return userMacros_[number - 1];
}

void MessageInfo::StartAddresses(std::optional<std::string> value) {
  addressCopy_ = std::move(value);
  addressPos_ = 0;
}

bool MessageInfo::NextAddress(std::string& address) {
  address.clear();
  if (!addressCopy_ || addressPos_ >= addressCopy_->size()) return false;
  const std::string& text = *addressCopy_;
  // The entry runs up to the next comma outside double quotes.
  size_t end = addressPos_;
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
  std::string entry = text.substr(addressPos_, end - addressPos_);
  ParseAddress(entry.data(), address);
  if (address.empty()) return false;
  if (end < text.size()) ++end;  // the comma
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t' || text[end] == '\r' || text[end] == '\n')) ++end;
  addressPos_ = end;
  return true;
}
