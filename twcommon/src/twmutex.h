// TWMutex: the re-entrant lock used throughout the system.
#pragma once

#include <atomic>
#include <pthread.h>

#include "twexport.h"

class TW_EXPORT TWMutex {
 public:
  TWMutex();
  ~TWMutex();
  TWMutex(const TWMutex&) = delete;
  TWMutex& operator=(const TWMutex&) = delete;

  // Waits without limit; true (and the count grows) when obtained.
  bool lock();
  // False when the calling thread does not hold the lock; else releases
  // one level and gives true.
  bool unlock();
  // Levels held by the owner (not synchronised; for the owner's own use).
  int count() const { return m_count; }

 private:
  pthread_mutex_t m_handle;
  bool m_valid = false;
  std::atomic<unsigned long> m_owner{0};  // kernel id of the holder, 0 when free
  int m_count = 0;
};

// Holds a TWMutex for a scope.
class TWLock {
 public:
  explicit TWLock(TWMutex& m) : m_(m), m_held(m.lock()) {}
  ~TWLock() {
    if (m_held) m_.unlock();
  }
  TWLock(const TWLock&) = delete;
  TWLock& operator=(const TWLock&) = delete;
  bool held() const { return m_held; }

 private:
  TWMutex& m_;
  bool m_held;
};
