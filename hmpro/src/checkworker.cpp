// CheckWorker: the session's checks run in order on a thread of their own,
// handed over and taken back under one mutex.
#include "checkworker.h"

#include <algorithm>

#include "eventlog.h"
#include "message.h"
#include "messagejudge.h"

CheckWorker::CheckWorker(MessageJudge& judge, unsigned long logThreadId)
    : m_judge(judge), m_logThreadId(logThreadId) {}

CheckWorker::~CheckWorker() {
  if (!m_thread.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(),
                                [](const std::unique_ptr<Job>& job) { return job->state == State::Queued; }),
                 m_jobs.end());
    m_queuedAhead = 0;
    m_sessionWaiting = true;
    m_ended.wait(lock, [this] { return !WorkLeft(); });
    m_sessionWaiting = false;
    m_stopping = true;
  }
  m_work.notify_all();
  m_thread.join();
}

bool CheckWorker::EnsureThread() {
  if (m_thread.joinable()) return true;
  try {
    m_thread = std::thread([this] { Loop(); });
  } catch (...) {
    return false;
  }
  return true;
}

void CheckWorker::SetAheadDeadline(const ProxyClock& clock, uint64_t endMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_clock = &clock;
  m_aheadEndMs = endMs;
}

bool CheckWorker::Start(const std::string& spoolPath, int size, int sourceSize) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queuedAhead > 0 && m_jobs.size() == m_queuedAhead && m_jobs.front()->spoolPath == spoolPath) {
      --m_queuedAhead;  // handed over before: it is this one
      // Held back past the deadline, it begins now in its turn.
      if (m_jobs.front()->state == State::Queued && m_workerWaiting) m_work.notify_one();
      return true;
    }
  }
  // Not the first one queued ahead (the session never does that): those
  // are taken back, or end first when they have begun.
  Settle();
  if (!EnsureThread()) return false;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto job = std::make_unique<Job>();
    job->spoolPath = spoolPath;
    job->size = size;
    job->sourceSize = sourceSize;
    m_jobs.push_back(std::move(job));
    wake = m_workerWaiting;
  }
  if (wake) m_work.notify_one();
  return true;
}

bool CheckWorker::Queue(const std::string& spoolPath, int size, int sourceSize) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queuedAhead >= kChecksQueued || m_jobs.size() != m_queuedAhead + 1 || !m_thread.joinable()) return false;
    auto job = std::make_unique<Job>();
    job->spoolPath = spoolPath;
    job->size = size;
    job->sourceSize = sourceSize;
    m_jobs.push_back(std::move(job));
    ++m_queuedAhead;
    wake = m_workerWaiting;
  }
  if (wake) m_work.notify_one();
  return true;
}

size_t CheckWorker::Queued() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queuedAhead;
}

bool CheckWorker::QueuedHasBegun() {
  std::lock_guard<std::mutex> lock(m_mutex);
  DropQueuedNotBegun();
  return m_queuedAhead > 0;
}

void CheckWorker::DropQueuedNotBegun() {
  // The checks run in order: those not begun are the last ones.
  while (m_queuedAhead > 0 && m_jobs.back()->state == State::Queued) {
    m_jobs.pop_back();
    --m_queuedAhead;
  }
}

bool CheckWorker::Done() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_jobs.empty() || m_jobs.front()->state == State::Done;
}

CheckWorker::Job* CheckWorker::NextToBegin() {
  // Those from index `ahead` on are queued ahead of the session's turn.
  const size_t ahead = m_jobs.size() - m_queuedAhead;
  for (size_t i = 0; i < m_jobs.size(); ++i) {
    if (m_jobs[i]->state != State::Queued) continue;
    if (i >= ahead && m_clock && m_aheadEndMs != UINT64_MAX && m_clock->TickMs() >= m_aheadEndMs) return nullptr;
    return m_jobs[i].get();
  }
  return nullptr;
}

bool CheckWorker::WorkLeft() {
  return std::any_of(m_jobs.begin(), m_jobs.end(),
                     [](const std::unique_ptr<Job>& job) { return job->state == State::Running; }) ||
         NextToBegin() != nullptr;
}

bool CheckWorker::VerdictsReady() {
  if (m_jobs.empty()) return true;
  size_t ended = 0;
  while (ended < m_jobs.size() && m_jobs[ended]->state == State::Done) ++ended;
  return ended > 0 && (ended >= kVerdictsTogether || !WorkLeft());
}

bool CheckWorker::Wait(EventLogLines& lines) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_jobs.empty() && m_jobs.front()->state != State::Done) {
    m_sessionWaiting = true;
    m_ended.wait(lock, [this] { return VerdictsReady(); });
    m_sessionWaiting = false;
  }
  if (m_jobs.empty()) return true;
  std::unique_ptr<Job> job = std::move(m_jobs.front());
  m_jobs.pop_front();
  lines = std::move(job->lines);
  return job->keep;
}

void CheckWorker::Settle() {
  std::deque<std::unique_ptr<Job>> ended;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    DropQueuedNotBegun();
    m_queuedAhead = 0;
    // What is left has begun, or is the session's turn: it runs now.
    m_sessionWaiting = true;
    if (m_workerWaiting) m_work.notify_one();
    m_ended.wait(lock, [this] { return !WorkLeft(); });
    m_sessionWaiting = false;
    ended.swap(m_jobs);
  }
  for (auto& job : ended) WriteEventLogLines(job->lines);
}

void CheckWorker::Loop() {
  CEventLogThreadAs threadAs(m_logThreadId);
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!m_stopping && !NextToBegin()) {
        m_workerWaiting = true;
        m_work.wait(lock, [this] { return m_stopping || NextToBegin(); });
        m_workerWaiting = false;
      }
      if (m_stopping) return;
      job = NextToBegin();
      job->state = State::Running;
    }
    // Only this thread touches a running job; the others wait for it to
    // be done before they take it.
    bool keep = true;
    {
      CEventLogCapture capture(job->lines);
      try {
        MessageDescriptor descriptor = MakeMessageDescriptor(job->spoolPath.c_str());
        WholeMessageSource source(job->sourceSize);
        keep = m_judge.Check(descriptor, job->size, source);
      } catch (...) {
        DebugX("checkworker", __LINE__);
        keep = true;
      }
    }
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      job->keep = keep;
      job->state = State::Done;
      // The session sleeps for several verdicts, or for the last one the
      // worker has to give.
      wake = m_sessionWaiting && (VerdictsReady() || !WorkLeft());
    }
    if (wake) m_ended.notify_one();
  }
}
