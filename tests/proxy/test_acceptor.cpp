// The listener in the test process: bind failure, loopback only, and one
// collection at a time.
#include <gtest/gtest.h>

#include <poll.h>

#include "acceptor.h"
#include "session_harness.h"

namespace {

using hmtest::Pop3Client;

class AcceptorTest : public hmtest::SessionHarness {
 protected:
  void TearDown() override {
    CWorkerThread::TerminateAllThreads(5000);
    CWorkerThread::ClearStopRequest();
    SessionHarness::TearDown();
  }
  bool Listening(int port) {
    return hmtest::WaitUntil([&] {
      return Log().find("Accepting connections on port " + std::to_string(port)) != std::string::npos;
    });
  }
};

TEST_F(AcceptorTest, BindFailureIsReported) {
  Socket taken;
  ASSERT_EQ(taken.bind("127.0.0.1", 0), 0);
  ASSERT_EQ(taken.listen(), 0);
  int port = hmtest::LocalPort(taken.handle());
  SetSetting("ListenPort", port);
  new Acceptor(options);
  ASSERT_TRUE(hmtest::WaitUntil([&] { return sink.failures.load() == 1; }));
  std::string text = "Unable to bind to port " + std::to_string(port) + ", error 10048 (address already in use)";
  EXPECT_EQ(GetListenerErrorText(), text);
  EXPECT_NE(Log().find(text), std::string::npos);
}

TEST_F(AcceptorTest, PortOutsideTheRangeFailsToBind) {
  SetSetting("ListenPort", 70000);
  new Acceptor(options);
  ASSERT_TRUE(hmtest::WaitUntil([&] { return sink.failures.load() == 1; }));
  EXPECT_EQ(GetListenerErrorText(), "Unable to bind to port 70000, error 10022 (invalid argument)");
}

TEST_F(AcceptorTest, SecondClientIsGreetedWhenTheFirstHasEnded) {
  int port = hmtest::FreeLoopbackPort();
  SetSetting("ListenPort", port);
  new Acceptor(options);
  ASSERT_TRUE(Listening(port));

  // Only 127.0.0.1 is bound: another loopback address is refused.
  Socket other;
  EXPECT_EQ(other.connect("127.0.0.2", port), -1);
  EXPECT_EQ(other.GetLastSocketError(), 10061);

  Pop3Client first, second;
  ASSERT_TRUE(first.Connect(port));
  EXPECT_EQ(first.ReadLine(), "+OK Hollowmere");
  ASSERT_TRUE(second.Connect(port));  // accepted by the system at once...
  pollfd p{second.socket().handle(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 800), 0) << "...but not greeted while the first session runs";
  EXPECT_EQ(first.Command("NOOP"), "+OK");
  EXPECT_EQ(first.Command("QUIT"), "+OK Session closed.");
  EXPECT_TRUE(first.Closed());
  EXPECT_EQ(second.ReadLine(), "+OK Hollowmere");
  EXPECT_EQ(second.Command("QUIT"), "+OK Session closed.");
  EXPECT_TRUE(WaitSessionsEnded());
}

TEST_F(AcceptorTest, StopEndsAWaitingListenerAndItsSessions) {
  int port = hmtest::FreeLoopbackPort();
  SetSetting("ListenPort", port);
  new Acceptor(options);
  ASSERT_TRUE(Listening(port));
  Pop3Client first, second;
  ASSERT_TRUE(first.Connect(port));
  EXPECT_EQ(first.ReadLine(), "+OK Hollowmere");
  ASSERT_TRUE(second.Connect(port));
  EXPECT_TRUE(CWorkerThread::TerminateAllThreads(5000));
  EXPECT_EQ(CWorkerThread::Count(), 0u);
  CWorkerThread::ClearStopRequest();
}

}  // namespace
