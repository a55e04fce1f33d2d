// The check worker: checks in the session's order, the next ones handed
// over ahead and begun as soon as the one before ends (or on a second
// lane at once, their ordered sections still in message order), queued
// checks taken back before they begin, and each check's log lines held
// for the session to write in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "checkworker.h"
#include "eventlog.h"
#include "message.h"
#include "platform/processors.h"
#include "session.h"
#include "testsupport.h"
#include "threadlayout.h"

namespace {

// Keeps every message but those whose path ends in "reject"; each check
// logs a line naming its path and waits to be let go: the first `let`
// checks end, the others wait.
class GatedJudge : public MessageJudge {
 public:
  bool Check(const MessageDescriptor& m, int, MessageSource&) override {
    std::unique_lock<std::mutex> lock(mutex);
    const size_t index = checked.size();
    checked.push_back(m.spoolPath);
    changed.notify_all();
    changed.wait(lock, [&] { return index < let; });
    CEventLog().LogEvent(LOG_INFO, "checked %s", m.spoolPath);
    return std::string(m.spoolPath).find("reject") == std::string::npos;
  }
  // Waits until `count` checks have begun.
  bool WaitForBegun(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return checked.size() >= count; });
  }
  void Release() { Let(SIZE_MAX); }
  void Let(size_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    let = count;
    changed.notify_all();
  }
  std::vector<std::string> Checked() {
    std::lock_guard<std::mutex> lock(mutex);
    return checked;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> checked;
  size_t let = 0;
};

class CheckWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CEventLog::SetLogging(kLogMaskDefault);
    CEventLog::Initialize(dir.path().c_str(), "hmpro", "hm");
  }
  void TearDown() override { CEventLog::Uninitialize(); }
  hmtest::TempDir dir;
};

// "/spool/one" under way (held by the judge), "/spool/two" queued behind.
void OneUnderWayTwoQueued(CheckWorker& worker, GatedJudge& judge) {
  ASSERT_TRUE(worker.Start("/spool/one", 10, 10));
  ASSERT_TRUE(judge.WaitForBegun(1));
  ASSERT_TRUE(worker.Queue("/spool/two", 10, 10));
}

std::string Text(const EventLogLines& lines) {
  std::string text;
  for (const auto& day : lines.days) text += day.text;
  return text;
}

TEST_F(CheckWorkerTest, QueuedChecksBeginBeforeTheSessionTakesTheVerdictsBefore) {
  GatedJudge judge;
  CheckWorker worker(judge, 1);
  ASSERT_TRUE(worker.Start("/spool/one", 10, 10));
  ASSERT_TRUE(judge.WaitForBegun(1));
  EXPECT_FALSE(worker.Done());
  ASSERT_GE(kChecksQueued, 2u);
  std::vector<std::string> order{"/spool/one", "/spool/two-reject", "/spool/three"};
  for (size_t n = 4; n <= kChecksQueued + 1; ++n) order.push_back("/spool/" + std::to_string(n));
  for (size_t n = 1; n < order.size(); ++n) ASSERT_TRUE(worker.Queue(order[n], 10, 10)) << order[n];
  EXPECT_FALSE(worker.Queue("/spool/more", 10, 10)) << "only kChecksQueued checks wait ahead";
  EXPECT_EQ(worker.Queued(), kChecksQueued);
  judge.Release();
  // The queued checks begin, in order, without the session's turn.
  ASSERT_TRUE(judge.WaitForBegun(order.size()));

  EventLogLines lines;
  EXPECT_TRUE(worker.Wait(lines));
  EXPECT_NE(Text(lines).find("checked /spool/one"), std::string::npos);
  EXPECT_EQ(Text(lines).find("two-reject"), std::string::npos) << "each check's lines come with its own verdict";
  // The session takes each in its turn: none is checked again.
  ASSERT_TRUE(worker.Start("/spool/two-reject", 10, 10));
  EXPECT_EQ(worker.Queued(), kChecksQueued - 1);
  EXPECT_FALSE(worker.Wait(lines));
  EXPECT_NE(Text(lines).find("checked /spool/two-reject"), std::string::npos);
  EXPECT_EQ(Text(lines).find("three"), std::string::npos);
  for (size_t n = 2; n < order.size(); ++n) {
    ASSERT_TRUE(worker.Start(order[n], 10, 10));
    EXPECT_EQ(worker.Queued(), kChecksQueued - n);
    EXPECT_TRUE(worker.Wait(lines));
    EXPECT_NE(Text(lines).find("checked " + order[n]), std::string::npos);
    EXPECT_EQ(Text(lines).find("checked /spool/", Text(lines).find("checked " + order[n]) + 1), std::string::npos);
  }
  EXPECT_EQ(judge.Checked(), order);
}

TEST_F(CheckWorkerTest, QueuedChecksNotBegunAreTakenBack) {
  GatedJudge judge;
  CheckWorker worker(judge, 1);
  OneUnderWayTwoQueued(worker, judge);
  ASSERT_TRUE(worker.Queue("/spool/three", 10, 10));
  // Both still waiting behind the first: taken back, never checked.
  EXPECT_FALSE(worker.QueuedHasBegun());
  EXPECT_EQ(worker.Queued(), 0u);
  judge.Release();
  EventLogLines lines;
  EXPECT_TRUE(worker.Wait(lines));
  EXPECT_EQ(judge.Checked(), (std::vector<std::string>{"/spool/one"}));
}

// The time is up while the second queued check still waits behind the
// first, which has begun: the first stays for the session to take, the
// second is taken back.
TEST_F(CheckWorkerTest, QueuedCheckThatBeganStaysAndTheOneBehindItIsTakenBack) {
  GatedJudge judge;
  CheckWorker worker(judge, 1);
  OneUnderWayTwoQueued(worker, judge);
  ASSERT_TRUE(worker.Queue("/spool/three", 10, 10));
  judge.Let(1);
  ASSERT_TRUE(judge.WaitForBegun(2));
  EventLogLines lines;
  EXPECT_TRUE(worker.Wait(lines));
  EXPECT_TRUE(worker.QueuedHasBegun());
  EXPECT_EQ(worker.Queued(), 1u);
  EXPECT_FALSE(worker.Queue("/spool/four", 10, 10)) << "none is under way for the session yet";
  judge.Release();
  ASSERT_TRUE(worker.Start("/spool/two", 10, 10));
  EXPECT_TRUE(worker.Wait(lines));
  EXPECT_FALSE(worker.QueuedHasBegun());
  EXPECT_EQ(judge.Checked(), (std::vector<std::string>{"/spool/one", "/spool/two"}));
}

TEST_F(CheckWorkerTest, QueuedCheckThatBeganStaysAndSettleWaitsForIt) {
  GatedJudge judge;
  {
    CheckWorker worker(judge, 1);
    ASSERT_TRUE(worker.Start("/spool/one", 10, 10));
    ASSERT_TRUE(worker.Queue("/spool/two", 10, 10));
    judge.Release();
    ASSERT_TRUE(judge.WaitForBegun(2));
    EventLogLines lines;
    EXPECT_TRUE(worker.Wait(lines));
    EXPECT_TRUE(worker.QueuedHasBegun());
    EXPECT_EQ(worker.Queued(), 1u) << "begun: the session must take it";
    // The analysis ends: the begun check is waited for, its verdict
    // dropped; nothing is left for the next Start.
    worker.Settle();
    EXPECT_EQ(worker.Queued(), 0u);
    EXPECT_TRUE(worker.Done());
  }
  EXPECT_EQ(judge.Checked(), (std::vector<std::string>{"/spool/one", "/spool/two"}));
}

// A Start of another message than the one queued (the session never does
// that) settles the queued one first: taken back, or ended when begun.
TEST_F(CheckWorkerTest, StartOfAnotherMessageSettlesTheQueuedOne) {
  GatedJudge judge;
  CheckWorker worker(judge, 1);
  OneUnderWayTwoQueued(worker, judge);
  judge.Release();
  EventLogLines lines;
  EXPECT_TRUE(worker.Wait(lines));
  ASSERT_TRUE(worker.Start("/spool/three", 10, 10));
  EXPECT_TRUE(worker.Wait(lines));
  std::vector<std::string> checked = judge.Checked();
  ASSERT_FALSE(checked.empty());
  EXPECT_EQ(checked.back(), "/spool/three");
  EXPECT_EQ(checked.front(), "/spool/one");
}

// A clock whose tick the test moves (read by the worker's thread).
class SetClock : public ProxyClock {
 public:
  uint64_t TickMs() const override { return tick.load(); }
  std::atomic<uint64_t> tick{1000};
};

// Once the collection time is up no check queued ahead begins: the
// session's look at the time takes it back. The one the session takes in
// its turn still runs.
TEST_F(CheckWorkerTest, NoQueuedCheckBeginsPastTheDeadlineButTheSessionsTurnRuns) {
  GatedJudge judge;
  SetClock clock;
  CheckWorker worker(judge, 1);
  worker.SetAheadDeadline(clock, 2000);
  OneUnderWayTwoQueued(worker, judge);
  ASSERT_TRUE(worker.Queue("/spool/three", 10, 10));
  clock.tick = 2000;
  judge.Release();
  EventLogLines lines;
  EXPECT_TRUE(worker.Wait(lines)) << "the worker has nothing more to begin: the verdict comes alone";
  EXPECT_EQ(judge.Checked(), (std::vector<std::string>{"/spool/one"}));
  // The session's turn: it runs past the deadline.
  ASSERT_TRUE(worker.Start("/spool/two", 10, 10));
  EXPECT_TRUE(worker.Wait(lines));
  EXPECT_NE(Text(lines).find("checked /spool/two"), std::string::npos);
  EXPECT_FALSE(worker.QueuedHasBegun());
  EXPECT_EQ(worker.Queued(), 0u);
  EXPECT_EQ(judge.Checked(), (std::vector<std::string>{"/spool/one", "/spool/two"}));
}

// A waiting session takes several verdicts for one wake-up: it is woken
// once kVerdictsTogether are there, and the worker goes on meanwhile.
TEST_F(CheckWorkerTest, TheSessionIsWokenForSeveralVerdicts) {
  GatedJudge judge;
  CheckWorker worker(judge, 1);
  ASSERT_TRUE(worker.Start("/spool/0", 10, 10));
  for (size_t n = 1; n <= kChecksQueued; ++n) ASSERT_TRUE(worker.Queue("/spool/" + std::to_string(n), 10, 10));
  judge.Let(kVerdictsTogether);
  EventLogLines lines;
  EXPECT_TRUE(worker.Wait(lines));
  // Woken with kVerdictsTogether ended: each is taken without a wait.
  for (size_t n = 1; n < kVerdictsTogether; ++n) {
    EXPECT_TRUE(worker.Done()) << n;
    ASSERT_TRUE(worker.Start("/spool/" + std::to_string(n), 10, 10));
    EXPECT_TRUE(worker.Wait(lines));
    EXPECT_NE(Text(lines).find("checked /spool/" + std::to_string(n)), std::string::npos);
  }
  EXPECT_FALSE(worker.Done()) << "held by the judge";
  judge.Release();
  for (size_t n = kVerdictsTogether; n <= kChecksQueued; ++n) {
    ASSERT_TRUE(worker.Start("/spool/" + std::to_string(n), 10, 10));
    EXPECT_TRUE(worker.Wait(lines));
    EXPECT_NE(Text(lines).find("checked /spool/" + std::to_string(n)), std::string::npos);
  }
  EXPECT_EQ(judge.Checked().size(), kChecksQueued + 1);
}

// Checks on two lanes. Each odd message ("/spool/1", "/spool/3") waits
// before its sections until the message after it has begun, so the two
// run at once; and after leaving section 0 it waits until the next one has
// been through section 0, before it enters section 1.
class LanedJudge : public MessageJudge {
 public:
  int Lanes() override { return 2; }
  bool Check(const MessageDescriptor&, int, MessageSource&) override { return true; }
  bool CheckOnLane(const MessageDescriptor& m, int, MessageSource&, int lane, CheckTurn& turn) override {
    const std::string path = m.spoolPath;
    const int n = std::stoi(path.substr(path.rfind('/') + 1));
    auto next = "/spool/" + std::to_string(n + 1);
    auto has = [](const std::vector<std::string>& list, const std::string& item) {
      return std::find(list.begin(), list.end(), item) != list.end();
    };
    {
      std::unique_lock<std::mutex> lock(mutex);
      lanes.insert(lane);
      begun.push_back(path);
      changed.notify_all();
      if (n % 2 == 1 && !changed.wait_for(lock, std::chrono::seconds(10), [&] { return has(begun, next); }))
        alone.push_back(path);
    }
    turn.Enter(0);
    Record(sectionZero, path);
    turn.Leave(0);
    if (n % 2 == 1) {
      std::unique_lock<std::mutex> lock(mutex);
      if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return has(sectionZero, next); }))
        heldUp.push_back(path);
    }
    turn.Enter(1);
    Record(sectionOne, path);
    CEventLog().LogEvent(LOG_INFO, "checked %s", m.spoolPath);
    return n != 2;
  }
  void Record(std::vector<std::string>& list, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    list.push_back(path);
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::set<int> lanes;
  std::vector<std::string> begun, sectionZero, sectionOne, alone, heldUp;
};

TEST_F(CheckWorkerTest, TwoLanesCheckAtOnceAndTheirSectionsFollowMessageOrder) {
  LanedJudge judge;
  CheckWorker worker(judge, 1, 2);
  std::vector<std::string> order;
  for (int n = 1; n <= 6; ++n) order.push_back("/spool/" + std::to_string(n));
  ASSERT_TRUE(worker.Start(order[0], 10, 10));
  for (size_t n = 1; n < order.size(); ++n) ASSERT_TRUE(worker.Queue(order[n], 10, 10));
  EventLogLines lines;
  for (size_t n = 0; n < order.size(); ++n) {
    if (n > 0) {
      ASSERT_TRUE(worker.Start(order[n], 10, 10));
    }
    EXPECT_EQ(worker.Wait(lines), n != 1) << order[n];
    EXPECT_NE(Text(lines).find("checked " + order[n]), std::string::npos) << order[n];
  }
  std::lock_guard<std::mutex> lock(judge.mutex);
  EXPECT_EQ(judge.lanes, (std::set<int>{0, 1}));
  EXPECT_TRUE(judge.alone.empty()) << "each odd message waited alone for the next to begin";
  EXPECT_TRUE(judge.heldUp.empty()) << "a check's section 0 waited for the end of the check before it";
  std::sort(judge.begun.begin(), judge.begun.end());
  EXPECT_EQ(judge.begun, order);
  EXPECT_EQ(judge.sectionZero, order);
  EXPECT_EQ(judge.sectionOne, order);
}

// The thread layout follows the processor count alone: with a busy thread
// on every processor (a load that once left one lane and no prescans) a
// worker still checks on the judge's two lanes at once, and the layout
// for each count is what it is on an idle machine.
TEST_F(CheckWorkerTest, BusyProcessorsChangeNoThreadLayout) {
  struct Row {
    unsigned processors;
    int lanes;
    bool prescans;
  } rows[] = {
      {1, 0, false}, {2, 0, false},  // the session checks on its own thread
      {3, 2, false},                 // the session and two lanes
      {4, 2, true},  {8, 2, true},  {64, 2, true},
  };
  auto layouts = [&] {
    std::vector<std::pair<int, bool>> out;
    for (const Row& row : rows) {
      const ThreadLayout layout = ThreadLayoutFor(row.processors);
      out.emplace_back(layout.checkLanes, layout.prescans == ThreadLayout::Prescans::On);
    }
    return out;
  };
  std::vector<std::pair<int, bool>> expected;
  for (const Row& row : rows) expected.emplace_back(row.lanes, row.prescans);
  EXPECT_EQ(layouts(), expected);

  std::atomic<bool> stop{false};
  std::atomic<unsigned> spinning{0};
  std::vector<std::thread> busy;
  for (unsigned n = 0; n < tw::AvailableProcessors(); ++n)
    busy.emplace_back([&] {
      ++spinning;
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  while (spinning.load() < busy.size()) std::this_thread::yield();
  EXPECT_EQ(layouts(), expected);
  LanedJudge judge;
  EXPECT_EQ(CheckLanesOf(judge, 0), 2);
  {
    CheckWorker worker(judge, 1);  // the lanes the judge has
    std::vector<std::string> order;
    for (int n = 1; n <= 4; ++n) order.push_back("/spool/" + std::to_string(n));
    EXPECT_TRUE(worker.Start(order[0], 10, 10));
    for (size_t n = 1; n < order.size(); ++n) EXPECT_TRUE(worker.Queue(order[n], 10, 10));
    EventLogLines lines;
    for (size_t n = 0; n < order.size(); ++n) {
      if (n > 0) {
        EXPECT_TRUE(worker.Start(order[n], 10, 10));
      }
      worker.Wait(lines);
    }
  }
  stop = true;
  for (std::thread& thread : busy) thread.join();
  std::lock_guard<std::mutex> lock(judge.mutex);
  EXPECT_EQ(judge.lanes, (std::set<int>{0, 1}));
  EXPECT_TRUE(judge.alone.empty()) << "an odd message waited alone: one lane";
}

}  // namespace
