// Stopping a running hmpro before the port check: a stand-in owns hmpro's
// named events as hmpro does and ends when its stop event is set (at once,
// late, or never); the wait is bounded and tells which it was.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "appvalues.h"
#include "hmprocontrol.h"
#include "platform/fsops.h"
#include "platform/namedevent.h"
#include "testsupport.h"

namespace {

// hmpro's events in a thread of this process: it polls its stop event
// every 50 ms and, once set, lets go of its events after `lingerMs`
// (never, with a negative value, until the object goes).
class FakeHmpro {
 public:
  explicit FakeHmpro(int lingerMs) : m_lingerMs(lingerMs) {
    bool existed = false;
    m_instance.Create(SingleInstanceEventName(), false, existed);
    m_stop.Create(StopEventName(), false, existed);
    m_thread = std::thread([this] {
      while (!m_end) {
        if (m_stop.Poll()) {
          ++m_stops;
          if (m_lingerMs >= 0) {
            tw::SleepMs(m_lingerMs);
            m_instance.Close();
            m_stop.Close();
            return;
          }
        }
        tw::SleepMs(50);
      }
    });
  }
  ~FakeHmpro() {
    m_end = true;
    m_thread.join();
  }
  int stops() const { return m_stops; }

 private:
  int m_lingerMs;
  tw::NamedEvent m_instance, m_stop;
  std::atomic<bool> m_end{false};
  std::atomic<int> m_stops{0};
  std::thread m_thread;
};

class HmproControlTest : public ::testing::Test {
 protected:
  hmtest::TempDir run;
  hmtest::ScopedEnv runtime{"XDG_RUNTIME_DIR", run.path().c_str()};
};

}  // namespace

TEST_F(HmproControlTest, NothingRunning) {
  EXPECT_FALSE(HmproRunning());
  EXPECT_EQ(StopRunningHmpro(), StopOutcome::NotRunning);
}

TEST_F(HmproControlTest, RunningCopyStops) {
  FakeHmpro hmpro(0);
  EXPECT_TRUE(HmproRunning());
  EXPECT_EQ(StopRunningHmpro(), StopOutcome::Stopped);
  EXPECT_FALSE(HmproRunning());
  EXPECT_EQ(hmpro.stops(), 1);
}

TEST_F(HmproControlTest, SlowCopyIsWaitedFor) {
  FakeHmpro hmpro(1500);
  EXPECT_EQ(StopRunningHmpro(), StopOutcome::Stopped);
  EXPECT_FALSE(HmproRunning());
}

TEST_F(HmproControlTest, CopyThatDoesNotEndIsToldWithinTheBound) {
  FakeHmpro hmpro(-1);
  StopBounds bounds;
  bounds.tries = 10;  // 1 s
  bounds.settleMs = 500;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(StopRunningHmpro(bounds), StopOutcome::StillRunning);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(HmproRunning());
  EXPECT_GE(hmpro.stops(), 1);
  EXPECT_NE(std::string(kStillRunningMessage).find("could not be stopped"), std::string::npos);
}

TEST_F(HmproControlTest, StartingAProgramThatIsNotThere) {
  hmtest::TempDir empty;
  EXPECT_FALSE(StartHmpro(empty.path()));
}
