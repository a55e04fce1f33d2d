// KnownClean: a short list of contents found clean, compared byte for
// byte (never by a digest: two different contents are never taken for
// one another).
#include "knownclean.h"

#include <algorithm>

void KnownClean::Add(const std::string& owner, const std::string& bytes, const std::string& identity) {
  if (identity.empty()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bytes + bytes.size() > kKnownCleanLimit) return;
  m_entries.push_back(Entry{owner, identity, bytes});
  m_bytes += bytes.size();
}

bool KnownClean::Holds(const std::string& owner, std::string_view bytes, const std::string& identity) const {
  if (identity.empty()) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
    return e.bytes.size() == bytes.size() && e.owner == owner && e.identity == identity && e.bytes == bytes;
  });
}

void KnownClean::Forget(const std::string& owner) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto end = std::remove_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.owner == owner; });
  for (auto it = end; it != m_entries.end(); ++it) m_bytes -= it->bytes.size();
  m_entries.erase(end, m_entries.end());
}

size_t KnownClean::size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}
