// KnownClean: contents a session's prescans found clean, held byte for
// byte with the engine and options that looked at them, so that the
// message scan of the same message takes them as clean without having
// the engine look again. Shared by the prescan thread (which adds) and
// the check's scanner (which asks); every call takes its mutex.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Bytes held at most; contents beyond are not kept (their scan asks the
// engine as always).
inline constexpr size_t kKnownCleanLimit = 16 << 20;

class KnownClean {
 public:
  // bytes of the message whose spool file is owner were found clean by
  // the engine that answers to identity (SaviEngine::ScanIdentity, never
  // empty here).
  void Add(const std::string& owner, const std::string& bytes, const std::string& identity);
  // Whether exactly these bytes were found clean by the engine of that
  // identity, for that owner.
  bool Holds(const std::string& owner, std::string_view bytes, const std::string& identity) const;
  // Drops the contents of owner (its check ended).
  void Forget(const std::string& owner);
  size_t size() const;

 private:
  struct Entry {
    std::string owner;
    std::string identity;
    std::string bytes;
  };
  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
  size_t m_bytes = 0;
};
