// MessageSource: the live-source numbers, ListedMessage's offset, the
// ending a copied message may need, failure reasons and the one-by-one
// delete of many.
#include "messagesource.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "storedform.h"

namespace avwr {

namespace {

// One mutex guards both the map and the counter below: the constructor, the destructor and
// FindSource each lock it, so sources can be made, destroyed and looked up from different threads.
std::mutex gSourcesMutex;
std::map<uint32_t, MessageSource*> gSources;
// Numbers start at 1 and only grow, so no source is ever given 0.
uint32_t gNextSourceId = 1;

}  // namespace

MessageSource::MessageSource() {
  std::lock_guard<std::mutex> lock(gSourcesMutex);
  // The number is drawn and the source registered under the same lock, so two sources made at once
  // cannot share a number.
  m_id = gNextSourceId++;
  gSources[m_id] = this;
}

MessageSource::~MessageSource() {
  std::lock_guard<std::mutex> lock(gSourcesMutex);
  // Once the source is erased here, FindSource gives null for its number.
  gSources.erase(m_id);
}

MessageSource* MessageSource::FindSource(uint32_t id) {
  std::lock_guard<std::mutex> lock(gSourcesMutex);
  auto it = gSources.find(id);
  return it == gSources.end() ? nullptr : it->second;
}

int64_t ListedMessage::GetOffset() const {
  // With a source set, that source's GetOffset decides, and a subclass may override it; without
  // one, the offset stored in the message is used as it stands.
  return source ? source->GetOffset(*this) : static_cast<int64_t>(offset);
}

std::string MissingTerminator(const std::string& tail, uint64_t written) {
  // Nothing needs adding when the stored-form check already finds the ending whole.
  if (tw::StoredTailComplete(tail, written)) return {};
  // With nothing written, the "." line alone is enough.
  if (written == 0) return std::string(tw::kStoredEndLine);
  // When the last bytes are a CR LF, the last line is closed, so only the "." line follows.
  if (tail.size() >= 2 && tail.compare(tail.size() - 2, 2, "\r\n") == 0) return std::string(tw::kStoredEndLine);
  // Otherwise the last line is still open, so the longer kStoredTerminator is appended instead of
  // the "." line alone.
  return std::string(tw::kStoredTerminator);
}

std::string FailureReason(int error) {
  switch (error) {
    // 0 means no errno was recorded for the failure.
    case 0: return "unknown error";
    case kMessageMoved: return "the message is no longer where it was listed";
    case ENOSPC:
    case EDQUOT: return "disk full";
    case EFBIG: return "file too large";
    case EACCES:
    case EPERM: return "permission denied";
    case EROFS: return "read-only file system";
    case EIO: return "input/output error";
    default: {
      std::string text = std::strerror(error);
      // strerror texts begin with a capital; it is lowered to match the lower-case fixed texts
      // above.
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return text;
    }
  }
}

bool MessageSource::Fail(int error) {
  m_lastError = error;
  return false;
}

std::vector<ListedMessage> MessageSource::DeleteMessages(const std::vector<ListedMessage>& messages,
                                                         const ProgressStep& step) {
  std::vector<ListedMessage> removed;
  int done = 0;
  for (const ListedMessage& m : messages) {
    // A failed Delete does not stop the loop; that message is left out of the result and lastError
    // keeps its reason.
    if (Delete(m)) removed.push_back(m);
    // done counts every attempted message, removed or not; a false from step stops the loop after
    // the current message.
    if (step && !step(++done)) break;
  }
  return removed;
}

}  // namespace avwr
