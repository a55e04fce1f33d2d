// CWorkerThread: the base of every worker thread. The thread is created
// with the object and waits at a start gate until the subclass's
// constructor calls start() as its last step; it then runs Run() and the
// object deletes itself when Run returns. Creators never delete a worker
// nor use it after start().
//
// Threads are never killed. TerminateAllThreads asks them to stop: it sets
// a process-wide stop flag (which long loops poll through StopRequested),
// shuts down the sockets the workers registered (which ends their blocking
// reads and writes), lets workers still at their gate go without running,
// and waits a bounded time for the workers to end. A worker whose
// constructor may still be running on another thread (not yet started) is
// not let go from under it: it ends, without running, when its
// constructor calls start().
#pragma once

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "twexport.h"
#include "twmutex.h"

class TW_EXPORT CWorkerThread {
 public:
  CWorkerThread();
  virtual ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // The thread body; its result is the thread's exit code.
  virtual unsigned long Run() = 0;

  // The worker object of the calling thread; null on other threads.
  static CWorkerThread* FindThread();
  // The calling thread's id.
  static unsigned long currentThread();
  // See above. Workers still running after waitMs are left to the end of
  // the process. Returns true when every worker has ended.
  static bool TerminateAllThreads(int waitMs = 5000);
  // Waits up to waitMs, without asking anyone to stop, until every worker
  // has ended: run, unlisted and deleted (its destructor done). Returns
  // true when none is left.
  static bool WaitAllEnded(int waitMs);
  // Set by TerminateAllThreads.
  static bool StopRequested();
  // Clears the stop flag (a process that goes on after stopping its
  // workers, and tests).
  static void ClearStopRequest();
  // Live workers.
  static size_t Count();
  static void Initialise() {}

  unsigned long threadId() const { return m_threadId; }
  // False when the operating system could not create the thread: the
  // object then never runs and is not listed; TerminateAllThreads frees it.
  bool created() const { return m_created; }

  // Sockets whose blocking calls a stop must interrupt. Unregister before
  // closing the descriptor.
  void RegisterSocket(int fd);
  void UnregisterSocket(int fd);

 protected:
  // Opens the start gate. Called once, by the constructing subclass.
  void start();

 private:
  static void* ThreadEntry(void* arg);

  pthread_t m_handle{};
  unsigned long m_threadId = 0;
  bool m_finished = false;
  bool m_created = false;
  // The start gate.
  std::mutex m_gateMutex;
  std::condition_variable m_gateCv;
  bool m_gateOpen = false;
  bool m_cancelled = false;  // a stop came before start(): Run is skipped
  bool m_released = false;   // may leave the gate without start()
  unsigned long m_creatorId = 0;  // the thread that runs the constructors
  std::vector<int> m_sockets;  // guarded by the registry's mutex
};
