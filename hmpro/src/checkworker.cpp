// CheckWorker: one check at a time on a thread of its own, handed over and
// taken back under one mutex.
#include "checkworker.h"

#include "eventlog.h"
#include "message.h"
#include "session.h"

CheckWorker::CheckWorker(MessageJudge& judge, unsigned long logThreadId)
    : m_judge(judge), m_logThreadId(logThreadId) {}

CheckWorker::~CheckWorker() {
  if (!m_thread.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_state == State::Idle || m_state == State::Done; });
    m_state = State::Stopping;
  }
  m_changed.notify_all();
  m_thread.join();
}

bool CheckWorker::Start(const std::string& spoolPath, int size, int sourceSize) {
  if (!m_thread.joinable()) {
    try {
      m_thread = std::thread([this] { Loop(); });
    } catch (...) {
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_spoolPath = spoolPath;
    m_size = size;
    m_sourceSize = sourceSize;
    m_keep = true;
    m_state = State::Queued;
  }
  m_changed.notify_all();
  return true;
}

bool CheckWorker::Done() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state == State::Done;
}

bool CheckWorker::Wait() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [this] { return m_state == State::Done || m_state == State::Idle; });
  m_state = State::Idle;
  return m_keep;
}

void CheckWorker::Loop() {
  CEventLogThreadAs lines(m_logThreadId);
  for (;;) {
    std::string path;
    int size = 0, sourceSize = 0;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_state == State::Queued || m_state == State::Stopping; });
      if (m_state == State::Stopping) return;
      m_state = State::Running;
      path = m_spoolPath;
      size = m_size;
      sourceSize = m_sourceSize;
    }
    bool keep = true;
    try {
      MessageDescriptor descriptor = MakeMessageDescriptor(path.c_str());
      WholeMessageSource source(sourceSize);
      keep = m_judge.Check(descriptor, size, source);
    } catch (...) {
      DebugX("checkworker", __LINE__);
      keep = true;
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_keep = keep;
      m_state = State::Done;
    }
    m_changed.notify_all();
  }
}
