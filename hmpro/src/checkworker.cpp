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
    m_changed.wait(lock, [this] {
      return std::none_of(m_jobs.begin(), m_jobs.end(),
                          [](const std::unique_ptr<Job>& job) { return job->state == State::Running; });
    });
    m_stopping = true;
  }
  m_changed.notify_all();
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

bool CheckWorker::Start(const std::string& spoolPath, int size, int sourceSize) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queuedAhead > 0 && m_jobs.size() == m_queuedAhead && m_jobs.front()->spoolPath == spoolPath) {
      --m_queuedAhead;  // handed over before: it is this one
      return true;
    }
  }
  // Not the first one queued ahead (the session never does that): those
  // are taken back, or end first when they have begun.
  Settle();
  if (!EnsureThread()) return false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto job = std::make_unique<Job>();
    job->spoolPath = spoolPath;
    job->size = size;
    job->sourceSize = sourceSize;
    m_jobs.push_back(std::move(job));
  }
  m_changed.notify_all();
  return true;
}

bool CheckWorker::Queue(const std::string& spoolPath, int size, int sourceSize) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queuedAhead >= kChecksQueued || m_jobs.size() != m_queuedAhead + 1 || !m_thread.joinable()) return false;
    auto job = std::make_unique<Job>();
    job->spoolPath = spoolPath;
    job->size = size;
    job->sourceSize = sourceSize;
    m_jobs.push_back(std::move(job));
    ++m_queuedAhead;
  }
  m_changed.notify_all();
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

bool CheckWorker::Wait(EventLogLines& lines) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [this] { return m_jobs.empty() || m_jobs.front()->state == State::Done; });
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
    m_changed.wait(lock, [this] {
      return std::all_of(m_jobs.begin(), m_jobs.end(),
                         [](const std::unique_ptr<Job>& job) { return job->state == State::Done; });
    });
    ended.swap(m_jobs);
  }
  for (auto& job : ended) WriteEventLogLines(job->lines);
}

CheckWorker::Job* CheckWorker::NextQueued() {
  for (auto& job : m_jobs)
    if (job->state == State::Queued) return job.get();
  return nullptr;
}

void CheckWorker::Loop() {
  CEventLogThreadAs threadAs(m_logThreadId);
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_stopping || NextQueued(); });
      if (m_stopping) return;
      job = NextQueued();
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
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      job->keep = keep;
      job->state = State::Done;
    }
    m_changed.notify_all();
  }
}
