// The check worker: checks in the session's order, the next one handed
// over ahead and begun as soon as the one under way ends, a queued check
// taken back before it begins, and each check's log lines held for the
// session to write in turn.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "checkworker.h"
#include "eventlog.h"
#include "message.h"
#include "session.h"
#include "testsupport.h"

namespace {

// Keeps every message but those whose path ends in "reject"; each check
// logs a line naming its path and, while `held`, waits to be let go.
class GatedJudge : public MessageJudge {
 public:
  bool Check(const MessageDescriptor& m, int, MessageSource&) override {
    std::unique_lock<std::mutex> lock(mutex);
    checked.push_back(m.spoolPath);
    changed.notify_all();
    changed.wait(lock, [this] { return !held; });
    CEventLog().LogEvent(LOG_INFO, "checked %s", m.spoolPath);
    return std::string(m.spoolPath).find("reject") == std::string::npos;
  }
  // Waits until `count` checks have begun.
  bool WaitForBegun(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return checked.size() >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    held = false;
    changed.notify_all();
  }
  std::vector<std::string> Checked() {
    std::lock_guard<std::mutex> lock(mutex);
    return checked;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> checked;
  bool held = true;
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

TEST_F(CheckWorkerTest, QueuedCheckBeginsBeforeTheSessionTakesTheVerdictBefore) {
  GatedJudge judge;
  CheckWorker worker(judge, 1);
  ASSERT_TRUE(worker.Start("/spool/one", 10, 10));
  ASSERT_TRUE(judge.WaitForBegun(1));
  EXPECT_FALSE(worker.Done());
  ASSERT_TRUE(worker.Queue("/spool/two-reject", 10, 10));
  EXPECT_FALSE(worker.Queue("/spool/three", 10, 10)) << "only one check waits ahead";
  EXPECT_TRUE(worker.HasQueued());
  judge.Release();
  // The second check begins without the session's turn.
  ASSERT_TRUE(judge.WaitForBegun(2));

  EventLogLines lines;
  EXPECT_TRUE(worker.Wait(lines));
  EXPECT_NE(Text(lines).find("checked /spool/one"), std::string::npos);
  EXPECT_EQ(Text(lines).find("two-reject"), std::string::npos) << "each check's lines come with its own verdict";
  // The session takes the second in its turn: it is not checked again.
  ASSERT_TRUE(worker.Start("/spool/two-reject", 10, 10));
  EXPECT_FALSE(worker.HasQueued());
  EXPECT_FALSE(worker.Wait(lines));
  EXPECT_NE(Text(lines).find("checked /spool/two-reject"), std::string::npos);
  EXPECT_EQ(judge.Checked(), (std::vector<std::string>{"/spool/one", "/spool/two-reject"}));
}

TEST_F(CheckWorkerTest, QueuedCheckNotBegunIsTakenBack) {
  GatedJudge judge;
  CheckWorker worker(judge, 1);
  OneUnderWayTwoQueued(worker, judge);
  // Still waiting behind the first: taken back, never checked.
  EXPECT_FALSE(worker.QueuedHasBegun());
  EXPECT_FALSE(worker.HasQueued());
  judge.Release();
  EventLogLines lines;
  EXPECT_TRUE(worker.Wait(lines));
  EXPECT_EQ(judge.Checked(), (std::vector<std::string>{"/spool/one"}));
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
    EXPECT_TRUE(worker.HasQueued()) << "begun: the session must take it";
    // The analysis ends: the begun check is waited for, its verdict
    // dropped; nothing is left for the next Start.
    worker.Settle();
    EXPECT_FALSE(worker.HasQueued());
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

}  // namespace
