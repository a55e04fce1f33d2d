// CWorkerThread: the start gate, the registry of running workers and their
// sockets, and stopping them all.
#include "workerthread.h"
#include "platform/wsaerrors.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <sys/socket.h>

#include "eventlog.h"
#include "platform/fsops.h"
#include "platform/process.h"

namespace {

struct Registry {
  TWMutex m_mutex;
  std::list<CWorkerThread*> m_Threads;  // every live worker, in order of creation
  std::list<CWorkerThread*> failed;     // workers whose thread could not be made
  std::atomic<bool> stop{false};
  // Workers unlisted but not yet deleted: a stop waits for their
  // destructors too, so none runs on while the process ends.
  std::atomic<int> ending{0};
};

// The registry is never destroyed. Workers are detached and never killed:
// a stop waits for them a bounded time only, and a process may end without
// stopping them at all, so a worker can still lock the registry (ending
// its Run, deleting itself) while the process runs its exit-time
// destructors. Left alive, it outlasts every thread; its memory goes with
// the process. The union holds it without ever running its destructor.
union RegistryHolder {
  Registry registry;
  RegistryHolder() : registry() {}
  ~RegistryHolder() {}
};

Registry& R() {
  static RegistryHolder holder;
  return holder.registry;
}

}  // namespace

CWorkerThread::CWorkerThread() {
  try {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Hold the gate while the thread reports its id, so the id is known
    // when the constructor returns.
    std::unique_lock<std::mutex> gate(m_gateMutex);
    m_creatorId = tw::CurrentThreadId();
    int rc = pthread_create(&m_handle, &attr, &CWorkerThread::ThreadEntry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      gate.unlock();
      CEventLog("thread").LogEvent(LOG_ERROR, "Unable to create a worker thread, error %s", tw::ErrnoText(rc).c_str());
      TWLock lock(R().m_mutex);
      R().failed.push_back(this);
      return;
    }
    m_created = true;
    m_gateCv.wait(gate, [this] { return m_threadId != 0; });
    gate.unlock();
    TWLock lock(R().m_mutex);
    R().m_Threads.push_back(this);
  } catch (...) {
    DebugX("workerthread", __LINE__);
  }
}

CWorkerThread::~CWorkerThread() {
  try {
    TWLock lock(R().m_mutex);
    R().m_Threads.remove(this);
    R().failed.remove(this);
  } catch (...) {
    DebugX("workerthread", __LINE__);
  }
}

void CWorkerThread::start() {
  if (!m_created) return;
  std::lock_guard<std::mutex> gate(m_gateMutex);
  m_gateOpen = true;
  m_gateCv.notify_all();
}

void* CWorkerThread::ThreadEntry(void* arg) {
  CWorkerThread* self = static_cast<CWorkerThread*>(arg);
  bool run = false;
  {
    std::unique_lock<std::mutex> gate(self->m_gateMutex);
    self->m_threadId = tw::CurrentThreadId();
    self->m_gateCv.notify_all();
    self->m_gateCv.wait(gate, [self] { return self->m_gateOpen || self->m_released; });
    run = self->m_gateOpen && !self->m_cancelled;
  }
  unsigned long rc = 0;
  if (run) {
    try {
      rc = self->Run();
    } catch (...) {
      DebugX("workerthread", __LINE__);
    }
  }
  // Unlisted in the same step that marks it finished, so no one else can
  // take it for a live worker; only this thread deletes it.
  {
    TWLock lock(R().m_mutex);
    self->m_finished = true;
    R().m_Threads.remove(self);
    self->m_sockets.clear();
    ++R().ending;
  }
  try {
    delete self;
  } catch (...) {
    DebugX("workerthread", __LINE__);
  }
  --R().ending;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(rc));
}

CWorkerThread* CWorkerThread::FindThread() {
  try {
    unsigned long me = tw::CurrentThreadId();
    TWLock lock(R().m_mutex);
    for (CWorkerThread* t : R().m_Threads)
      if (t->m_threadId == me) return t;
  } catch (...) {
    DebugX("workerthread", __LINE__);
  }
  return nullptr;
}

unsigned long CWorkerThread::currentThread() { return tw::CurrentThreadId(); }

bool CWorkerThread::StopRequested() { return R().stop.load(); }

void CWorkerThread::ClearStopRequest() { R().stop = false; }

size_t CWorkerThread::Count() {
  TWLock lock(R().m_mutex);
  return R().m_Threads.size();
}

void CWorkerThread::RegisterSocket(int fd) {
  TWLock lock(R().m_mutex);
  if (std::find(m_sockets.begin(), m_sockets.end(), fd) == m_sockets.end())
    m_sockets.push_back(fd);
  // A worker made after the stop began is stopped at once.
  if (R().stop) ::shutdown(fd, SHUT_RDWR);
}

void CWorkerThread::UnregisterSocket(int fd) {
  TWLock lock(R().m_mutex);
  m_sockets.erase(std::remove(m_sockets.begin(), m_sockets.end(), fd), m_sockets.end());
}

bool CWorkerThread::WaitAllEnded(int waitMs) {
  for (int waited = 0;; waited += 10) {
    if (Count() == 0 && R().ending == 0) return true;
    if (waited >= waitMs) return false;
    tw::SleepMs(10);
  }
}

bool CWorkerThread::TerminateAllThreads(int waitMs) {
  Registry& r = R();
  r.stop = true;
  const unsigned long me = tw::CurrentThreadId();
  {
    TWLock lock(r.m_mutex);
    for (CWorkerThread* t : r.m_Threads) {
      {
        std::lock_guard<std::mutex> gate(t->m_gateMutex);
        if (!t->m_gateOpen) {
          t->m_cancelled = true;
          // Only this thread's own workers are surely past their
          // constructors; another thread may still be completing one,
          // which would be deleted under it. Those end at their start().
          if (t->m_creatorId == me) {
            t->m_released = true;
            t->m_gateCv.notify_all();
          }
        }
      }
      for (int fd : t->m_sockets) ::shutdown(fd, SHUT_RDWR);
    }
  }
  WaitAllEnded(waitMs);
  std::list<CWorkerThread*> failed;
  {
    TWLock lock(r.m_mutex);
    failed.swap(r.failed);
  }
  for (CWorkerThread* t : failed) delete t;
  size_t left = Count();
  if (left != 0)
    CEventLog("thread").LogEvent(LOG_WARNING, "%zu worker threads still running at shut-down", left);
  return left == 0;
}
