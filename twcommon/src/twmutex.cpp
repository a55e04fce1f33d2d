// TWMutex: the re-entrant lock with its owner and depth.
#include "twmutex.h"

#include "platform/process.h"

TWMutex::TWMutex() {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return;
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  m_valid = pthread_mutex_init(&m_handle, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
}

TWMutex::~TWMutex() {
  if (m_valid) pthread_mutex_destroy(&m_handle);
}

bool TWMutex::lock() {
  if (!m_valid) return false;
  if (pthread_mutex_lock(&m_handle) != 0) return false;
  m_owner.store(tw::CurrentThreadId(), std::memory_order_relaxed);
  ++m_count;
  return true;
}

bool TWMutex::unlock() {
  if (!m_valid) return false;
  // Only the holder may release, and only what it holds.
  if (m_owner.load(std::memory_order_relaxed) != tw::CurrentThreadId() || m_count == 0)
    return false;
  if (--m_count == 0) m_owner.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&m_handle);
  return true;
}
