// Worker threads: the start gate, self-deletion, stops that interrupt
// sockets or give up, and TWMutex re-entry and exclusion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/fsops.h"
#include "workerthread.h"

namespace {

std::atomic<int> g_destroyed{0};
std::atomic<int> g_ran{0};

// Records what happened to it; Run can wait for a release.
class Probe : public CWorkerThread {
 public:
  explicit Probe(bool startNow, CWorkerThread** seen = nullptr, std::atomic<bool>* release = nullptr)
      : m_seen(seen), m_release(release) {
    if (startNow) start();
  }
  ~Probe() override { ++g_destroyed; }
  void Go() { start(); }
  unsigned long Run() override {
    ++g_ran;
    if (m_seen) *m_seen = FindThread();
    while (m_release && !*m_release) tw::SleepMs(1);
    return 7;
  }

 private:
  CWorkerThread** m_seen;
  std::atomic<bool>* m_release;
};

bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (cond()) return true;
    tw::SleepMs(1);
  }
  return cond();
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_destroyed = 0;
    g_ran = 0;
    CWorkerThread::ClearStopRequest();
  }
  void TearDown() override {
    CWorkerThread::TerminateAllThreads(2000);
    CWorkerThread::ClearStopRequest();
  }
};

TEST_F(WorkerTest, RunsThenDeletesItselfAndLeavesTheRegistry) {
  CWorkerThread* seen = nullptr;
  std::atomic<bool> release{false};
  CWorkerThread* w = new Probe(true, &seen, &release);
  ASSERT_TRUE(WaitFor([] { return g_ran == 1; }));
  EXPECT_EQ(CWorkerThread::Count(), 1u);
  EXPECT_NE(w->threadId(), CWorkerThread::currentThread());
  release = true;
  ASSERT_TRUE(WaitFor([] { return g_destroyed == 1; }));
  EXPECT_EQ(seen, w);  // FindThread inside Run gives the worker itself
  EXPECT_EQ(CWorkerThread::Count(), 0u);
  EXPECT_EQ(CWorkerThread::FindThread(), nullptr);  // not a worker here
}

TEST_F(WorkerTest, WaitsAtTheGateUntilStarted) {
  Probe* w = new Probe(false);
  tw::SleepMs(50);
  EXPECT_EQ(g_ran, 0);
  w->Go();
  ASSERT_TRUE(WaitFor([] { return g_destroyed == 1; }));
  EXPECT_EQ(g_ran, 1);
}

TEST_F(WorkerTest, StopReleasesUnstartedWorkersWithoutRunningThem) {
  new Probe(false);
  new Probe(false);
  EXPECT_EQ(CWorkerThread::Count(), 2u);
  EXPECT_TRUE(CWorkerThread::TerminateAllThreads(2000));
  EXPECT_EQ(g_ran, 0);
  EXPECT_EQ(g_destroyed, 2);
  EXPECT_EQ(CWorkerThread::Count(), 0u);
}

// A worker whose subclass constructor is still running on another thread
// when the stop comes: it was once let go from its gate and deleted under
// that constructor. It must end only once the constructor called start(),
// without running.
class SlowToBuild : public CWorkerThread {
 public:
  explicit SlowToBuild(std::atomic<int>& stage) {
    stage = 1;
    while (stage != 2) tw::SleepMs(1);
    m_built = true;
    start();
  }
  ~SlowToBuild() override {
    if (!m_built) ++s_destroyedUnbuilt;
    ++g_destroyed;
  }
  unsigned long Run() override {
    ++g_ran;
    return 0;
  }
  static inline std::atomic<int> s_destroyedUnbuilt{0};

 private:
  bool m_built = false;
};

TEST_F(WorkerTest, StopWaitsForAWorkerStillUnderConstruction) {
  std::atomic<int> stage{0};
  std::thread builder([&] { new SlowToBuild(stage); });
  ASSERT_TRUE(WaitFor([&] { return stage == 1; }));
  std::atomic<int> stopped{-1};
  std::thread stopper([&] { stopped = CWorkerThread::TerminateAllThreads(5000) ? 1 : 0; });
  tw::SleepMs(100);
  EXPECT_EQ(g_destroyed, 0) << "deleted while its constructor runs";
  stage = 2;
  builder.join();
  stopper.join();
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(SlowToBuild::s_destroyedUnbuilt, 0);
  EXPECT_EQ(g_ran, 0) << "a worker started after the stop does not run";
  EXPECT_EQ(CWorkerThread::Count(), 0u);
}

// A worker blocked in a read ends when the stop shuts its socket down.
class Reader : public CWorkerThread {
 public:
  explicit Reader(int fd) : m_fd(fd) {
    RegisterSocket(m_fd);
    start();
  }
  ~Reader() override { ++g_destroyed; }
  unsigned long Run() override {
    char c;
    ++g_ran;
    ssize_t n = ::recv(m_fd, &c, 1, 0);
    UnregisterSocket(m_fd);
    return n == 0 ? 0 : 1;
  }

 private:
  int m_fd;
};

TEST_F(WorkerTest, StopInterruptsBlockedSockets) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  new Reader(sv[0]);
  ASSERT_TRUE(WaitFor([] { return g_ran == 1; }));
  EXPECT_TRUE(CWorkerThread::TerminateAllThreads(5000));
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_TRUE(CWorkerThread::StopRequested());
  close(sv[0]);
  close(sv[1]);
}

TEST_F(WorkerTest, StopLeavesAWorkerThatWillNotEndAndSaysSo) {
  std::atomic<bool> release{false};
  new Probe(true, nullptr, &release);
  ASSERT_TRUE(WaitFor([] { return g_ran == 1; }));
  EXPECT_FALSE(CWorkerThread::TerminateAllThreads(50));
  EXPECT_EQ(g_destroyed, 0);  // never deleted under a running thread
  release = true;
  ASSERT_TRUE(WaitFor([] { return g_destroyed == 1; }));
}

// A worker unlisted but still in its destructor is waited for: whoever
// ends the process or a test after the wait finds no worker touching
// anything.
class SlowToDelete : public CWorkerThread {
 public:
  SlowToDelete() { start(); }
  ~SlowToDelete() override {
    tw::SleepMs(200);
    ++g_destroyed;
  }
  unsigned long Run() override {
    ++g_ran;
    return 0;
  }
};

TEST_F(WorkerTest, WaitAllEndedWaitsForDestructors) {
  new SlowToDelete();
  ASSERT_TRUE(WaitFor([] { return CWorkerThread::Count() == 0; }));
  EXPECT_TRUE(CWorkerThread::WaitAllEnded(5000));
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_FALSE(CWorkerThread::StopRequested()) << "waiting asks no one to stop";
}

TEST_F(WorkerTest, WaitAllEndedGivesUpOnAWorkerThatRunsOn) {
  std::atomic<bool> release{false};
  new Probe(true, nullptr, &release);
  ASSERT_TRUE(WaitFor([] { return g_ran == 1; }));
  EXPECT_FALSE(CWorkerThread::WaitAllEnded(50));
  release = true;
  EXPECT_TRUE(CWorkerThread::WaitAllEnded(5000));
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(WorkerTest, ManyShortWorkersRacingAStop) {
  // Run under the sanitizers: every worker is deleted exactly once.
  constexpr int kWorkers = 200;
  for (int i = 0; i < kWorkers; ++i) new Probe(i % 3 != 0);
  CWorkerThread::TerminateAllThreads(5000);
  EXPECT_EQ(g_destroyed, kWorkers);
  EXPECT_EQ(CWorkerThread::Count(), 0u);
}

TEST(TWMutexTest, ReentrantAndOwned) {
  TWMutex m;
  EXPECT_TRUE(m.lock());
  EXPECT_TRUE(m.lock());
  EXPECT_TRUE(m.lock());
  EXPECT_EQ(m.count(), 3);
  bool otherUnlock = true;
  std::thread t([&] {
    otherUnlock = m.unlock();  // not the holder
  });
  t.join();
  EXPECT_FALSE(otherUnlock);
  EXPECT_TRUE(m.unlock());
  EXPECT_TRUE(m.unlock());
  EXPECT_TRUE(m.unlock());
  EXPECT_FALSE(m.unlock());  // no matching lock
  std::atomic<bool> got{false};
  std::thread t2([&] {
    got = m.lock();
    m.unlock();
  });
  t2.join();
  EXPECT_TRUE(got);
}

TEST(TWMutexTest, ExcludesOtherThreads) {
  TWMutex m;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 5000; ++j) {
        TWLock lock(m);
        TWLock again(m);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 20000);
}

}  // namespace
