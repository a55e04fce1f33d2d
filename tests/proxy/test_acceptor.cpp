// The listener in the test process: bind failure, loopback only, and one
// collection at a time.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>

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

// Sessions are served one at a time: a server whose RETR answer never
// ends, fast enough for the floor rate, held every other client without a
// greeting for the answer's whole bound (10 minutes). An answer far longer
// than LIST announced ends the fetch: the analysis fails, nothing is
// deleted, and once the first client has quit the next one is greeted.
TEST_F(AcceptorTest, EndlessAnswerEndsItsFetchAndTheNextClientIsGreeted) {
  hmtest::FakePop3 server;
  ASSERT_TRUE(server.Start(hmtest::FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 100\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 u1\r\n.\r\n")
                               .Reply("TOP 1 0", "-ERR no\r\n")
                               .Expect("RETR 1")
                               .Send("+OK\r\nSubject: without end\r\n\r\n")
                               .Stream(-1, "endless line\r\n")));
  int port = hmtest::FreeLoopbackPort();
  SetSetting("ListenPort", port);
  new Acceptor(options);  // the shipped answer bound and floor rate
  ASSERT_TRUE(Listening(port));

  Pop3Client first(60000), second(60000);
  ASSERT_TRUE(first.Connect(port));
  EXPECT_EQ(first.ReadLine(), "+OK Hollowmere");
  EXPECT_EQ(first.Command("USER alice@127.0.0.1:" + std::to_string(server.port())), "+OK");
  ASSERT_TRUE(second.Connect(port));
  EXPECT_EQ(first.Command("PASS secret1"), "+OK");
  EXPECT_EQ(first.Command("STAT"), "-ERR Mailbox anaylsis failed");
  EXPECT_EQ(first.Command("QUIT"), "+OK Session closed.");
  EXPECT_EQ(second.ReadLine(), "+OK Hollowmere");
  EXPECT_EQ(second.Command("QUIT"), "+OK Session closed.");
  EXPECT_TRUE(WaitSessionsEnded());
  const std::vector<std::string> received = server.Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), "DELE 1"), 0);
  EXPECT_EQ(std::count(received.begin(), received.end(), "QUIT"), 0) << "QUIT went to a server out of step";
  EXPECT_NE(Log().find("Message 1 sent more than 65736 bytes (listed as 100), server connection ended"),
            std::string::npos);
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
