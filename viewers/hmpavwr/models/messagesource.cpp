// MessageSource: the live-source numbers, ListedMessage's offset and the
// ending a copied message may need.
#include "messagesource.h"

#include <map>
#include <mutex>

#include "storedform.h"

namespace avwr {

namespace {

std::mutex gSourcesMutex;
std::map<uint32_t, MessageSource*> gSources;
uint32_t gNextSourceId = 1;

}  // namespace

MessageSource::MessageSource() {
  std::lock_guard<std::mutex> lock(gSourcesMutex);
  m_id = gNextSourceId++;
  gSources[m_id] = this;
}

MessageSource::~MessageSource() {
  std::lock_guard<std::mutex> lock(gSourcesMutex);
  gSources.erase(m_id);
}

MessageSource* MessageSource::FindSource(uint32_t id) {
  std::lock_guard<std::mutex> lock(gSourcesMutex);
  auto it = gSources.find(id);
  return it == gSources.end() ? nullptr : it->second;
}

int64_t ListedMessage::GetOffset() const {
  return source ? source->GetOffset(*this) : static_cast<int64_t>(offset);
}

std::string MissingTerminator(const std::string& tail, uint64_t written) {
  if (tw::StoredTailComplete(tail, written)) return {};
  if (written == 0) return std::string(tw::kStoredEndLine);
  if (tail.size() >= 2 && tail.compare(tail.size() - 2, 2, "\r\n") == 0) return std::string(tw::kStoredEndLine);
  return std::string(tw::kStoredTerminator);
}

}  // namespace avwr
