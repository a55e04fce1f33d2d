// CheckWorker: the session's checks begin in order on threads of their
// own, one a lane, handed over, ordered and taken back under one mutex.
#include "checkworker.h"

#include <algorithm>

#include "eventlog.h"
#include "message.h"
#include "messagejudge.h"

// The order of one check's sections, for the judge.
class CheckWorker::Turn : public CheckTurn {
 public:
  Turn(CheckWorker& worker, Job& job) : m_worker(worker), m_job(job) {}
  void Enter(int section) override { m_worker.EnterSection(m_job, section); }
  void Leave(int section) override { m_worker.LeaveSection(m_job, section); }

 private:
  CheckWorker& m_worker;
  Job& m_job;
};

int CheckLanesOf(MessageJudge& judge, int lanes) {
  const int wanted = std::clamp(judge.Lanes(), 1, kCheckLanes);
  return lanes > 0 ? std::min(wanted, lanes) : wanted;
}

CheckWorker::CheckWorker(MessageJudge& judge, unsigned long logThreadId, int lanes)
    : m_judge(judge), m_logThreadId(logThreadId), m_lanes(lanes) {}

CheckWorker::~CheckWorker() {
  if (m_threads.empty()) return;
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
  for (std::thread& thread : m_threads) thread.join();
}

bool CheckWorker::EnsureThreads() {
  if (!m_threads.empty()) return true;
  const int lanes = CheckLanesOf(m_judge, m_lanes);
  for (int lane = 0; lane < lanes; ++lane) {
    try {
      m_threads.emplace_back([this, lane] { Loop(lane); });
    } catch (...) {
      // Fewer lanes do the same work.
      break;
    }
  }
  return !m_threads.empty();
}

void CheckWorker::SetAheadDeadline(const ProxyClock& clock, uint64_t endMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_clock = &clock;
  m_aheadEndMs = endMs;
}

bool CheckWorker::Start(const std::string& spoolPath, int size, int sourceSize, bool archived) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queuedAhead > 0 && m_jobs.size() == m_queuedAhead && m_jobs.front()->spoolPath == spoolPath) {
      --m_queuedAhead;  // handed over before: it is this one
      // Held back past the deadline, it begins now in its turn.
      if (m_jobs.front()->state == State::Queued && m_workersWaiting > 0) m_work.notify_one();
      return true;
    }
  }
  // Not the first one queued ahead (the session never does that): those
  // are taken back, or end first when they have begun.
  Settle();
  if (!EnsureThreads()) return false;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto job = std::make_unique<Job>();
    job->spoolPath = spoolPath;
    job->size = size;
    job->sourceSize = sourceSize;
    job->archived = archived;
    m_jobs.push_back(std::move(job));
    wake = m_workersWaiting > 0;
  }
  if (wake) m_work.notify_one();
  return true;
}

bool CheckWorker::Queue(const std::string& spoolPath, int size, int sourceSize, bool archived) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queuedAhead >= kChecksQueued || m_jobs.size() != m_queuedAhead + 1 || m_threads.empty()) return false;
    auto job = std::make_unique<Job>();
    job->spoolPath = spoolPath;
    job->size = size;
    job->sourceSize = sourceSize;
    job->archived = archived;
    m_jobs.push_back(std::move(job));
    ++m_queuedAhead;
    wake = m_workersWaiting > 0;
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
    if (m_workersWaiting > 0) m_work.notify_all();
    m_ended.wait(lock, [this] { return !WorkLeft(); });
    m_sessionWaiting = false;
    ended.swap(m_jobs);
  }
  for (auto& job : ended) WriteEventLogLines(job->lines);
}

void CheckWorker::EnterSection(Job& job, int section) {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto before = [this, &job, section] {
    // The checks begin in order: the one before a running check has begun
    // too, and stays in m_jobs until the session takes its verdict.
    for (size_t i = 1; i < m_jobs.size(); ++i) {
      if (m_jobs[i].get() != &job) continue;
      const Job& earlier = *m_jobs[i - 1];
      return earlier.state == State::Done || earlier.sectionsLeft > section;
    }
    return true;
  };
  if (!before()) {
    ++m_turnsWaiting;
    m_turn.wait(lock, before);
    --m_turnsWaiting;
  }
  job.sectionsLeft = std::max(job.sectionsLeft, section);
}

void CheckWorker::LeaveSection(Job& job, int section) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    job.sectionsLeft = std::max(job.sectionsLeft, section + 1);
    wake = m_turnsWaiting > 0;
  }
  if (wake) m_turn.notify_all();
}

void CheckWorker::Loop(int lane) {
  CEventLogThreadAs threadAs(m_logThreadId);
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!m_stopping && !NextToBegin()) {
        ++m_workersWaiting;
        m_work.wait(lock, [this] { return m_stopping || NextToBegin(); });
        --m_workersWaiting;
      }
      if (m_stopping) return;
      job = NextToBegin();
      job->state = State::Running;
      // The other lane may begin the next one.
      if (m_workersWaiting > 0 && NextToBegin()) m_work.notify_one();
    }
    // Only this thread touches a running job but its sections, which the
    // others read under the mutex; they wait for it to be done before they
    // take it.
    bool keep = true;
    {
      CEventLogCapture capture(job->lines);
      try {
        MessageDescriptor descriptor = MakeMessageDescriptor(job->spoolPath.c_str());
        WholeMessageSource source(job->sourceSize, job->archived);
        Turn turn(*this, *job);
        keep = m_judge.CheckOnLane(descriptor, job->size, source, lane, turn);
      } catch (...) {
        DebugX("checkworker", __LINE__);
        keep = true;
      }
    }
    bool wake = false, wakeTurn = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      job->keep = keep;
      job->state = State::Done;
      // The session sleeps for several verdicts, or for the last one the
      // worker has to give.
      wake = m_sessionWaiting && (VerdictsReady() || !WorkLeft());
      wakeTurn = m_turnsWaiting > 0;
    }
    if (wakeTurn) m_turn.notify_all();
    if (wake) m_ended.notify_one();
  }
}
