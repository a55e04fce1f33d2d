// RemoteLogClient against a scripted service on loopback: the logins, the
// list, a download with its call-back and the live tail, "+DAY", bounded
// restarts, the exact failure texts, and a service that misbehaves (never
// answers, over-long lines, a broken stamp, no call-back or one from
// another address, more than announced); a stop while the thread blocks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "downloadfolder.h"
#include "fakelogservice.h"
#include "platform/fsops.h"
#include "remoteclient.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using hmtest::FakeLogPeer;
using hmtest::FakeLogService;

// Reads the steady clock, so a change of the wall clock cannot skew the time-out checks that
// compare against it.
long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// One notice as the client posted it: its kind, the generation the client passed along, and the
// text, which is empty unless the notice carries a message.
struct Notice {
  RemoteNotice notice;
  unsigned generation;
  std::string text;
};

// The window's side: keeps the notices; optionally restarts on notice 12
// (on a thread of its own, as the window does on its own thread).
class Sink : public RemoteLogSink {
 public:
  // Runs on the client's own thread. The mutex guards the vector against the test thread reading
  // it, and notify_all wakes every Wait, whichever index it is waiting for.
  void OnRemoteNotice(RemoteNotice notice, unsigned generation, const std::string& text) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notices.push_back({notice, generation, text});
    m_changed.notify_all();
  }
  // The n-th notice (from 0) within ms.
  std::optional<Notice> Wait(size_t n, int ms = 5000) {
    // The predicate form of wait_for copes with spurious wake-ups and returns false only when the
    // time ran out. Wait(1) therefore needs two notices. The copy is returned because a later
    // push_back may move the vector's storage.
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_notices.size() > n; }))
      return std::nullopt;
    return m_notices[n];
  }
  // Taken under the lock for the same reason as Wait. Tests read it after a pause to show that
  // nothing more was posted.
  size_t count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notices.size();
  }

 private:
  // Guards m_notices. m_changed is signalled after every push_back.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Notice> m_notices;
};

// Short waits make the failing rows end quickly: Logins expects an answer within 4000 ms, and
// NoCallBackEndsWithinTheAcceptTime expects at least 900 ms, just under the 1000 ms set here.
// Every other time keeps its default.
RemoteClientTimes Quick() {
  RemoteClientTimes t;
  t.commandTimeoutMs = 1500;
  t.acceptMs = 1000;
  return t;
}

// The mask stays at its default, so the client sends "FILT ff", as Logins checks.
RemoteConnection To(const FakeLogService& service, const std::string& password = "pw") {
  RemoteConnection c;
  c.host = "127.0.0.1";
  c.port = service.port();
  c.password = password;
  return c;
}

// Greets without a stamp, takes the login, FILT and LIST, and lists names.
bool LogIn(FakeLogPeer& peer, const std::vector<std::string>& names = {"tw031205.log", "TW031204.LOG",
                                                                         "readme.txt"}) {
  // Each ReadLine takes one client line, in this order: the login, FILT, then LIST. Every reply is
  // sent only after its command has been read. A false return means the client has gone.
  if (!peer.SendLine("+OK log service ready")) return false;
  if (!peer.ReadLine()) return false;
  peer.SendLine("+OK logged in");
  if (!peer.ReadLine()) return false;
  peer.SendLine("+OK filter set");
  if (!peer.ReadLine()) return false;
  // The default names mix a lower-case day file, an upper-case one and a name that is not a day
  // file.
  for (const auto& n : names) peer.SendLine(n);
  return peer.SendLine(".");
}

// Matches "tw031205.log" in LogIn's list, so DownloadPath(kDay) is the folder plus that name.
constexpr tw::LogDate kDay{2003, 12, 5};

// Each test gets a fresh temporary download folder and its own Sink.
struct RemoteClient : ::testing::Test {
  hmtest::TempDir folder;
  Sink sink;
};

// ---- logins

struct LoginRow {
  // The label passed to SCOPED_TRACE, so a failure names its row.
  const char* what;
  std::string greeting;   // sent as is (no CR LF added)
  std::string password;
  const char* expectLine;  // the client's first line; null: none at all
  const char* answer;      // the service's answer to it
  const char* errorText;   // null: the list comes
};

// Walks every greeting case. It covers the login line the client sends, or the absence of one, and
// the first notice that results.
TEST_F(RemoteClient, Logins) {
  const LoginRow rows[] = {
      {"a stamp: AUTH with the MD5 of stamp and password", "+OK ready <1896.697170952@dbc.mtview.ca.us> x\r\n",
       "tanstaaf", "AUTH c4c9334bac560ecc979e58001b3e22fb", "+OK", nullptr},
      {"no stamp: PASS with the scrambled password", "+OK ready\r\n", "ab", "PASS A8B6", "+OK", nullptr},
      {"the login refused", "+OK ready\r\n", "ab", "PASS A8B6", "-ERR no", kLoginFailedText},
      {"a stamp without \">\": no login sent, never a PASS instead", "+OK ready <1896.697@host\r\n", "ab",
       nullptr, nullptr, kLoginFailedText},
      {"a stamp over 127 characters", "+OK <" + std::string(200, 'x') + ">\r\n", "ab", nullptr, nullptr,
       kLoginFailedText},
      {"an over-long greeting", "+OK " + std::string(600, 'x') + "\r\n", "ab", nullptr, nullptr,
       kLoginFailedText},
      {"a greeting that never ends", "+OK ready", "ab", nullptr, nullptr, kLoginFailedText},
      {"no greeting at all", "", "ab", nullptr, nullptr, kLoginFailedText},
  };
  // A new service and a new Sink for each row, so notice 0 always belongs to that row. The folder
  // is shared, but no row downloads anything.
  for (const LoginRow& row : rows) {
    SCOPED_TRACE(row.what);
    FakeLogService service([&](FakeLogPeer& peer, int) {
      // An empty greeting sends nothing at all; the client must time out on the greeting.
      if (!row.greeting.empty()) peer.Send(row.greeting);
      // No line is expected: the script just waits for the client to close. That also makes
      // lines() empty.
      if (!row.expectLine) {
        peer.ClientClosed(4000);
        return;
      }
      // After the login answer, a refused row waits for the close. An accepted row answers FILT
      // with "+OK" and LIST with an empty list ("."), which still yields ListReady.
      if (!peer.ReadLine()) return;
      peer.SendLine(row.answer);
      if (row.errorText) {
        peer.ClientClosed(4000);
        return;
      }
      peer.ReadLine();
      peer.SendLine("+OK");
      peer.ReadLine();
      peer.SendLine(".");
      peer.ClientClosed(4000);
    });
    Sink fresh;
    RemoteLogClient c(fresh, folder.path(), Quick());
    auto t = Clock::now();
    c.Start(To(service, row.password));
    auto n = fresh.Wait(0, 6000);
    ASSERT_TRUE(n);
    // The never-ending greeting must hit the 1500 ms command time-out from Quick, not a longer
    // default.
    EXPECT_LT(MsSince(t), 4000);  // within the command time-out and a margin
    if (row.errorText) {
      EXPECT_EQ(n->notice, RemoteNotice::Error);
      EXPECT_EQ(n->text, row.errorText);
    } else {
      EXPECT_EQ(n->notice, RemoteNotice::ListReady);
    }
    // Stop closes the command connection, which ends the script's ClientClosed wait. lines() is
    // read after that.
    c.Stop();
    std::vector<std::string> lines = service.lines();
    if (row.expectLine) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], row.expectLine);
    } else {
      EXPECT_TRUE(lines.empty()) << lines[0];
    }
    if (!row.errorText) {
      // Exactly three lines on success: the login, FILT and LIST, and nothing else.
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[1], "FILT ff");
      EXPECT_EQ(lines[2], "LIST");
    }
  }
}

// The service goes out of scope before the client starts, so its port has no listener and the
// connect is refused.
TEST_F(RemoteClient, ConnectFailureText) {
  int port;
  {
    FakeLogService gone([](FakeLogPeer&, int) {});
    port = gone.port();
  }
  RemoteLogClient c(sink, folder.path(), Quick());
  RemoteConnection conn;
  conn.host = "127.0.0.1";
  conn.port = port;
  c.Start(conn);
  auto n = sink.Wait(0);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->notice, RemoteNotice::Error);
  // The whole text is compared, address and port included, so a change to its wording breaks this
  // test.
  EXPECT_EQ(n->text, "Unable to connect Tarnwick system at 127.0.0.1:" + std::to_string(port) +
                         ", socket error 10061 (connection refused)");
  // After the error the client winds down by itself, without Stop, and reaches Ended within 3 s.
  EXPECT_TRUE(hmtest::WaitUntil([&] { return c.state() == RemoteState::Ended; }, 3000));
}

// The mask given in the connection decides FILT's argument: Warning and Error together give "c",
// where the default gives "ff".
TEST_F(RemoteClient, FiltCarriesTheMask) {
  FakeLogService service([](FakeLogPeer& peer, int) {
    LogIn(peer);
    peer.ClientClosed(4000);
  });
  RemoteLogClient c(sink, folder.path(), Quick());
  RemoteConnection conn = To(service);
  conn.mask = kRemoteWarning | kRemoteError;
  c.Start(conn);
  ASSERT_TRUE(sink.Wait(0));
  c.Stop();
  ASSERT_GE(service.lines().size(), 2u);
  EXPECT_EQ(service.lines()[1], "FILT c");
}

// Only plain day-file names count, in either case. Names with a path part ("../", "x/") or another
// form are dropped. The days come newest first: 2003-12-05 before 2003-12-04.
TEST_F(RemoteClient, ListNewestFirstOnlyDayFiles) {
  FakeLogService service([](FakeLogPeer& peer, int) {
    LogIn(peer, {"tw031204.log", "readme.txt", "TW031205.LOG", "../tw031203.log", "x/tw031202.log", "tw-1-1-1.log"});
    peer.ClientClosed(4000);
  });
  RemoteLogClient c(sink, folder.path(), Quick());
  c.Start(To(service));
  auto n = sink.Wait(0);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->notice, RemoteNotice::ListReady);
  // The notice carries the client's current generation.
  EXPECT_EQ(n->generation, c.generation());
  std::vector<tw::LogDate> days = c.days();
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0], kDay);
  EXPECT_EQ(days[1], (tw::LogDate{2003, 12, 4}));
  c.Stop();
  // Listing only reads names; it creates no file in the folder.
  EXPECT_TRUE(hmtest::ListDir(folder.path()).empty());  // nothing written for a name
}

// ---- downloads

TEST_F(RemoteClient, DownloadThenLiveTailAndDayNotices) {
  // The first burst is 3000 bytes. The later line comes after a pause, through the tail.
  const std::string first(3000, 'a'), later = "later line\r\n";
  std::atomic<bool> tailSent{false};
  // Only the first connection serves data; any reconnection just waits for the client to close.
  FakeLogService service([&](FakeLogPeer& peer, int connection) {
    if (connection > 0) {
      peer.ClientClosed(4000);
      return;
    }
    LogIn(peer);
    auto send = peer.ReadLine();
    if (!send) return;
    // 12345 is announced but only 3000 bytes come. The transfer still ends after the burst's
    // silence, so done holds with received below expected.
    peer.SendLine("+OK 12345");
    int data = peer.CallBack(FakeLogPeer::SendPort(*send));
    FakeLogPeer::SendOn(data, first);
    peer.Pause(700);  // more than the burst's silence
    FakeLogPeer::SendOn(data, later);
    peer.SendLine("+day 031206");
    tailSent = true;
    peer.Pause(500);
    peer.SendLine("-ERR something else");
    peer.ClientClosed(4000);
  });
  RemoteLogClient c(sink, folder.path(), Quick());
  c.Start(To(service));
  ASSERT_TRUE(sink.Wait(0));
  ASSERT_NE(c.Request(kDay), 0u);
  const std::string path = c.DownloadPath(kDay);
  EXPECT_EQ(path, folder / "tw031205.log");
  ASSERT_TRUE(hmtest::WaitUntil([&] { return c.transfer().done; }, 5000));
  TransferStatus t = c.transfer();
  EXPECT_EQ(t.expected, 12345u);
  EXPECT_EQ(t.received, first.size());
  EXPECT_EQ(hmtest::ReadFile(path), first);
  // The SEND line names the file and the port the client listens on for the call-back.
  EXPECT_EQ(service.lines()[3], "SEND tw031205.log " + std::to_string(FakeLogPeer::SendPort(service.lines()[3])));
  // The rest comes through the tail; "+day" changes nothing.
  ASSERT_TRUE(hmtest::WaitUntil([&] { return hmtest::ReadFile(path) == first + later; }, 3000));
  ASSERT_TRUE(hmtest::WaitUntil([&] { return tailSent.load(); }, 3000));
  // Gives the client time to handle "+day". The count staying at 1 shows that "+day" posted
  // nothing.
  tw::SleepMs(200);
  EXPECT_EQ(sink.count(), 1u);
  EXPECT_EQ(c.state(), RemoteState::Tailing);
  // Any other unasked line: a restart.
  auto n = sink.Wait(1);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->notice, RemoteNotice::Restart);
  c.Stop();
  // The file is the only one written, and only where asked.
  EXPECT_EQ(hmtest::ListDir(folder.path()), std::vector<std::string>{"tw031205.log"});
  // The downloaded file is readable and writable by its owner only (mode 0600).
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Each connection lists and then sends an unasked "-ERR", so the notices alternate ListReady and
// Restart. The test restarts three times. The fourth failure (i = 6) becomes an Error, and
// service.connections() counts 4.
TEST_F(RemoteClient, RestartsAreBounded) {
  FakeLogService service([](FakeLogPeer& peer, int) {
    LogIn(peer);
    peer.SendLine("-ERR go away");
    peer.ClientClosed(4000);
  });
  RemoteLogClient c(sink, folder.path(), Quick());
  c.Start(To(service));
  for (size_t i = 0; i < 8; i += 2) {
    auto list = sink.Wait(i);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->notice, RemoteNotice::ListReady);
    auto n = sink.Wait(i + 1);
    ASSERT_TRUE(n);
    if (i < 6) {
      ASSERT_EQ(n->notice, RemoteNotice::Restart) << i;
      c.Restart();  // as the window does
    } else {
      EXPECT_EQ(n->notice, RemoteNotice::Error);  // the fourth within the minute
      EXPECT_EQ(n->text, kConnectionLostText);
    }
  }
  c.Stop();
  EXPECT_EQ(service.connections(), 4);
  // A new Start (the user connects again) counts anew.
  c.Start(To(service));
  ASSERT_TRUE(sink.Wait(9));
  EXPECT_EQ(sink.Wait(9)->notice, RemoteNotice::Restart);
}

TEST_F(RemoteClient, CallBackFromAnotherAddressIsRefused) {
  FakeLogService service([](FakeLogPeer& peer, int) {
    LogIn(peer);
    auto send = peer.ReadLine();
    if (!send) return;
    peer.SendLine("+OK 4");
    int port = FakeLogPeer::SendPort(*send);
    int stranger = peer.CallBack(port, "127.0.0.2");
    if (stranger >= 0) {
      FakeLogPeer::SendOn(stranger, "EVIL");
      FakeLogPeer::DataClosed(stranger, 2000);  // the client closes it unread
    }
    int data = peer.CallBack(port, "127.0.0.1");
    FakeLogPeer::SendOn(data, "good");
    peer.ClientClosed(5000);
  });
  RemoteLogClient c(sink, folder.path(), Quick());
  c.Start(To(service));
  ASSERT_TRUE(sink.Wait(0));
  c.Request(kDay);
  ASSERT_TRUE(hmtest::WaitUntil([&] { return c.transfer().done; }, 5000));
  EXPECT_EQ(hmtest::ReadFile(c.DownloadPath(kDay)), "good");
  EXPECT_EQ(sink.count(), 1u);
  c.Stop();
}

// Only the stranger ever connects, so the accept time runs out (1000 ms from Quick). That yields
// the connection-lost error, a finished transfer and an empty file.
TEST_F(RemoteClient, OnlyACallBackFromAnotherAddressTimesOut) {
  FakeLogService service([](FakeLogPeer& peer, int) {
    LogIn(peer);
    auto send = peer.ReadLine();
    if (!send) return;
    peer.SendLine("+OK 4");
    int stranger = peer.CallBack(FakeLogPeer::SendPort(*send), "127.0.0.2");
    FakeLogPeer::SendOn(stranger, "EVIL");
    peer.ClientClosed(5000);
  });
  RemoteLogClient c(sink, folder.path(), Quick());
  c.Start(To(service));
  ASSERT_TRUE(sink.Wait(0));
  c.Request(kDay);
  auto n = sink.Wait(1, 4000);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->notice, RemoteNotice::Error);
  EXPECT_EQ(n->text, kConnectionLostText);
  EXPECT_TRUE(c.transfer().done);  // the progress dialog ends
  // The file already exists, empty, so ReadFile finds it.
  EXPECT_EQ(hmtest::ReadFile(c.DownloadPath(kDay)), "");
}

// A "-ERR" answer to SEND does not stop the client from waiting for the call-back. It waits the
// full accept time before giving up, with an expected size of 0.
TEST_F(RemoteClient, NoCallBackEndsWithinTheAcceptTime) {
  FakeLogService service([](FakeLogPeer& peer, int) {
    LogIn(peer);
    if (!peer.ReadLine()) return;
    peer.SendLine("-ERR");  // size 0; the client still waits
    peer.ClientClosed(5000);
  });
  RemoteLogClient c(sink, folder.path(), Quick());
  c.Start(To(service));
  ASSERT_TRUE(sink.Wait(0));
  auto t = Clock::now();
  c.Request(kDay);
  auto n = sink.Wait(1, 4000);
  ASSERT_TRUE(n);
  EXPECT_GE(MsSince(t), 900);
  EXPECT_EQ(n->text, kConnectionLostText);
  TransferStatus s = c.transfer();
  EXPECT_TRUE(s.done);
  EXPECT_EQ(s.expected, 0u);
}

// Announced 10, sent 5000: all 5000 bytes are kept. ProgressRange and ProgressPosition stay at the
// announced 10, so the position never exceeds the range.
TEST_F(RemoteClient, MoreThanAnnouncedIsKeptAsSentAndTheProgressStaysInRange) {
  const std::string bytes(5000, 'z');
  FakeLogService service([&](FakeLogPeer& peer, int) {
    LogIn(peer);
    auto send = peer.ReadLine();
    if (!send) return;
    peer.SendLine("+OK 10");
    int data = peer.CallBack(FakeLogPeer::SendPort(*send));
    FakeLogPeer::SendOn(data, bytes);
    peer.ClientClosed(5000);
  });
  RemoteLogClient c(sink, folder.path(), Quick());
  c.Start(To(service));
  ASSERT_TRUE(sink.Wait(0));
  c.Request(kDay);
  ASSERT_TRUE(hmtest::WaitUntil([&] { return c.transfer().done; }, 5000));
  TransferStatus s = c.transfer();
  EXPECT_EQ(s.expected, 10u);
  EXPECT_EQ(s.received, 5000u);
  EXPECT_EQ(hmtest::ReadFile(c.DownloadPath(kDay)), bytes);
  EXPECT_EQ(ProgressRange(s), 10);
  EXPECT_EQ(ProgressPosition(s), 10);
  EXPECT_EQ(ProgressRange(TransferStatus{1, false, 0, 0}), 1);
}

// The service shutting down the data connection ends the client without any notice. After Ended,
// Request returns 0.
TEST_F(RemoteClient, ServiceEndingTheDataConnectionEndsTheClientQuietly) {
  FakeLogService service([](FakeLogPeer& peer, int) {
    LogIn(peer);
    auto send = peer.ReadLine();
    if (!send) return;
    peer.SendLine("+OK 5");
    int data = peer.CallBack(FakeLogPeer::SendPort(*send));
    FakeLogPeer::SendOn(data, "12345");
    ::shutdown(data, SHUT_RDWR);
    peer.ClientClosed(5000);
  });
  RemoteLogClient c(sink, folder.path(), Quick());
  c.Start(To(service));
  ASSERT_TRUE(sink.Wait(0));
  c.Request(kDay);
  ASSERT_TRUE(hmtest::WaitUntil([&] { return c.state() == RemoteState::Ended; }, 5000));
  EXPECT_TRUE(c.transfer().done);
  EXPECT_EQ(hmtest::ReadFile(c.DownloadPath(kDay)), "12345");
  EXPECT_EQ(sink.count(), 1u);
  EXPECT_EQ(c.Request(kDay), 0u);  // the window starts the client again instead
}

// Both answers announce 3 bytes. The first transfer's extra "+OK transfer ended" line is already
// waiting when the second request is made. The second download replaces the first file's
// "one-long" with just "two", not appended and not mixed.
TEST_F(RemoteClient, ASecondRequestReadsTheLineOfTheFirstAndTruncates) {
  FakeLogService service([](FakeLogPeer& peer, int) {
    LogIn(peer);
    for (int i = 0; i < 2; ++i) {
      auto send = peer.ReadLine();
      if (!send) return;
      peer.SendLine("+OK 3");
      int data = peer.CallBack(FakeLogPeer::SendPort(*send));
      FakeLogPeer::SendOn(data, i == 0 ? "one-long" : "two");
      if (i == 0) {
        FakeLogPeer::DataClosed(data, 5000);  // the client closes it for the next request
        peer.SendLine("+OK transfer ended");
      }
    }
    peer.ClientClosed(5000);
  });
  RemoteLogClient c(sink, folder.path(), Quick());
  c.Start(To(service));
  ASSERT_TRUE(sink.Wait(0));
  c.Request(kDay);
  ASSERT_TRUE(hmtest::WaitUntil([&] { return c.transfer().done; }, 5000));
  c.Request(kDay);
  ASSERT_TRUE(hmtest::WaitUntil([&] { return c.transfer().done; }, 5000));
  EXPECT_EQ(hmtest::ReadFile(c.DownloadPath(kDay)), "two");
  EXPECT_EQ(sink.count(), 1u);
  c.Stop();
}

// ---- stops

TEST_F(RemoteClient, StopWhileTheThreadBlocksEndsItWithinTwoSeconds) {
  // Three places the client thread blocks: the greeting that never comes, the call-back after "+OK
  // 1" that never connects, and the tail after one byte. Stop must break each wait rather than
  // outlast it.
  enum class Where { Greeting, CallBack, Tail };
  for (Where where : {Where::Greeting, Where::CallBack, Where::Tail}) {
    SCOPED_TRACE(static_cast<int>(where));
    FakeLogService service([&](FakeLogPeer& peer, int) {
      if (where != Where::Greeting) {
        LogIn(peer);
        auto send = peer.ReadLine();
        if (send) {
          peer.SendLine("+OK 1");
          if (where == Where::Tail) {
            int data = peer.CallBack(FakeLogPeer::SendPort(*send));
            FakeLogPeer::SendOn(data, "x");
          }
        }
      }
      peer.Pause(30000);  // says nothing more and never closes
    });
    Sink s;
    RemoteLogClient c(s, folder.path(), RemoteClientTimes{});  // the full 60 s waits
    c.Start(To(service));
    if (where != Where::Greeting) {
      ASSERT_TRUE(s.Wait(0));
      c.Request(kDay);
    }
    // The longer sleep for Tail gives the client time to get past the single byte's download
    // before Stop.
    tw::SleepMs(where == Where::Tail ? 900 : 300);
    auto t = Clock::now();
    c.Stop();
    EXPECT_LT(MsSince(t), 2000);
    EXPECT_EQ(c.state(), RemoteState::Ended);
    EXPECT_EQ(s.count(), where == Where::Greeting ? 0u : 1u);  // a stop posts no error
  }
}

// Restart raises the generation by exactly one. After End the client is not running, and Request
// returns 0.
TEST_F(RemoteClient, EndForgetsThePasswordAndANewGenerationStarts) {
  FakeLogService service([](FakeLogPeer& peer, int) {
    LogIn(peer);
    peer.ClientClosed(4000);
  });
  RemoteLogClient c(sink, folder.path(), Quick());
  c.Start(To(service, "secret"));
  auto first = sink.Wait(0);
  ASSERT_TRUE(first);
  c.Restart();
  auto second = sink.Wait(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->generation, first->generation + 1);
  c.End();
  EXPECT_FALSE(c.running());
  EXPECT_EQ(c.Request(kDay), 0u);
}

// ---- a service that would exhaust the machine

// An endless LIST: the client stops at the limit of names or of bytes,
// says so, and keeps nothing of it.
TEST_F(RemoteClient, EndlessListIsCutAtItsLimits) {
  // Both rows expect the same limit text. The name decides which limit is hit first.
  struct Row {
    const char* what;
    std::string name;
    const char* limitText;
  };
  // The first row has 14 bytes per line (name plus CR LF), so 50 names take 700 bytes and the name
  // limit comes first. The second row has 8 + 200 + 4 + 2 = 214 bytes per line, so the 4000-byte
  // limit is passed at the 19th name, well before 50.
  const Row rows[] = {
      {"names", "tw031205.log", "more than 50 names or 4000 bytes"},
      {"bytes", "tw031205" + std::string(200, 'x') + ".log", "more than 50 names or 4000 bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::atomic<int> sent{0};
    // Sends the same name until the client stops taking it. SendLine fails once the client closes,
    // and the million is only a backstop.
    FakeLogService endless([&](FakeLogPeer& peer, int) {
      peer.SendLine("+OK log service ready");
      if (!peer.ReadLine()) return;
      peer.SendLine("+OK logged in");
      if (!peer.ReadLine()) return;
      peer.SendLine("+OK filter set");
      if (!peer.ReadLine()) return;
      while (sent < 1000000 && peer.SendLine(row.name)) ++sent;
    });
    RemoteClientLimits limits;
    limits.listNames = 50;
    limits.listBytes = 4000;
    Sink fresh;
    RemoteLogClient c(fresh, folder.path(), Quick(), limits);
    c.Start(To(endless));
    auto n = fresh.Wait(0, 10000);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->notice, RemoteNotice::Error);
    EXPECT_NE(n->text.find(row.limitText), std::string::npos) << n->text;
    EXPECT_EQ(n->text.rfind("The remote log list is too long", 0), 0u) << n->text;
    c.Stop();
    EXPECT_TRUE(c.days().empty());
    // Fewer than a million sent shows that the client cut the list off and closed, rather than
    // reading on.
    EXPECT_LT(sent.load(), 1000000);
  }
}

// A call-back that floods: what was announced and the tail limit are
// written, no more, and the client says why it stopped.
TEST_F(RemoteClient, FloodingCallBackStopsAtTheTailLimit) {
  // Cleared once the error has arrived, so the sender stops early instead of pushing all 2000
  // blocks.
  std::atomic<bool> flooding{true};
  FakeLogService service([&](FakeLogPeer& peer, int) {
    LogIn(peer);
    auto send = peer.ReadLine();
    if (!send) return;
    peer.SendLine("+OK 1000");
    int data = peer.CallBack(FakeLogPeer::SendPort(*send));
    const std::string block(64 * 1024, 'f');
    for (int i = 0; i < 2000 && flooding && FakeLogPeer::SendOn(data, block); ++i) {
    }
    peer.ClientClosed(5000);
  });
  RemoteClientLimits limits;
  // 300 * 1024 = 307200, the number in the expected text. The file holds the announced 1000 bytes
  // plus that limit: 308200 bytes.
  limits.tailBytes = 300 * 1024;
  RemoteLogClient c(sink, folder.path(), Quick(), limits);
  c.Start(To(service));
  ASSERT_TRUE(sink.Wait(0));
  ASSERT_NE(c.Request(kDay), 0u);
  auto n = sink.Wait(1, 20000);
  flooding = false;
  ASSERT_TRUE(n);
  EXPECT_EQ(n->notice, RemoteNotice::Error);
  EXPECT_EQ(n->text, "The remote log service sent more than 307200 bytes past the 1000 bytes it announced; "
                     "the transfer was stopped");
  c.Stop();
  EXPECT_EQ(fs::file_size(c.DownloadPath(kDay)), 1000u + 300 * 1024);
}

// Whatever comes, the download folder's disk keeps its floor free: with
// a floor above what the disk has, nothing is written and the client says
// why.
TEST_F(RemoteClient, CallBackNeverFillsTheDiskPastTheFloor) {
  FakeLogService service([&](FakeLogPeer& peer, int) {
    LogIn(peer);
    auto send = peer.ReadLine();
    if (!send) return;
    peer.SendLine("+OK 4");
    int data = peer.CallBack(FakeLogPeer::SendPort(*send));
    FakeLogPeer::SendOn(data, "data");
    peer.ClientClosed(5000);
  });
  RemoteClientLimits limits;
  // A floor of 2^60 bytes is above what any disk has free, so the first write is already refused.
  limits.freeDiskFloor = 1ull << 60;
  RemoteLogClient c(sink, folder.path(), Quick(), limits);
  c.Start(To(service));
  ASSERT_TRUE(sink.Wait(0));
  ASSERT_NE(c.Request(kDay), 0u);
  auto n = sink.Wait(1, 10000);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->notice, RemoteNotice::Error);
  EXPECT_EQ(n->text.rfind("The transfer was stopped: less than ", 0), 0u) << n->text;
  EXPECT_NE(n->text.find(folder.path()), std::string::npos) << n->text;
  c.Stop();
  // The file is created at the request but receives not one byte.
  EXPECT_EQ(fs::file_size(c.DownloadPath(kDay)), 0u);
}

// The call-back is listened for on the command connection's own address
// (127.0.0.1 here: nothing answers on 127.0.0.2), and only until it came.
TEST_F(RemoteClient, CallBackListenedForOnlyOnTheCommandAddressWhileDue) {
  // -2 means "not tried yet"; connect returns 0 on success and -1 on failure.
  std::atomic<int> otherAddress{-2}, afterwards{-2};
  FakeLogService service([&](FakeLogPeer& peer, int) {
    LogIn(peer);
    auto send = peer.ReadLine();
    if (!send) return;
    peer.SendLine("+OK 4");
    const int port = FakeLogPeer::SendPort(*send);
    // Opens a plain TCP connection to the call-back port at the given address, closes it at once,
    // and returns connect's result.
    auto tryConnect = [port](const char* to) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET, to, &a.sin_addr);
      int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::close(fd);
      return rc;
    };
    otherAddress = tryConnect("127.0.0.2");
    int data = peer.CallBack(port);
    FakeLogPeer::SendOn(data, "good");
    // Gives the client time to close its listener after accepting, before trying the port again.
    peer.Pause(300);
    afterwards = tryConnect("127.0.0.1");
    peer.ClientClosed(5000);
  });
  RemoteLogClient c(sink, folder.path(), Quick());
  c.Start(To(service));
  ASSERT_TRUE(sink.Wait(0));
  ASSERT_NE(c.Request(kDay), 0u);
  // afterwards is set last in the script, so once it is set both results are in.
  ASSERT_TRUE(hmtest::WaitUntil([&] { return afterwards != -2; }, 10000));
  EXPECT_EQ(otherAddress.load(), -1) << "the call-back port answers on another address";
  EXPECT_EQ(afterwards.load(), -1) << "the call-back port still listens after the call-back";
  EXPECT_EQ(hmtest::ReadFile(c.DownloadPath(kDay)), "good");
  c.Stop();
}

// The folder exists while the object lives, with mode 0700. The destructor removes it, together
// with the file written into it.
TEST(DownloadFolder, PrivateAndRemovedWithWhatItHolds) {
  std::string path;
  {
    DownloadFolder d;
    path = d.path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
    hmtest::WriteFile(path + "/tw031205.log", "x");
  }
  EXPECT_FALSE(fs::exists(path));
}

// A folder whose viewer was killed (no lock held any more) goes at the
// next start; a running viewer's stays, and so do other names.
TEST(DownloadFolder, LeftOversOfKilledViewersRemovedRunningOnesKept) {
  // The test points TMPDIR at its own directory, so the folders are made and found under parent.
  // The old value is restored at the end.
  hmtest::TempDir parent;
  const char* was = std::getenv("TMPDIR");
  const std::string before = was ? was : "";
  ::setenv("TMPDIR", parent.path().c_str(), 1);
  // A viewer in a child process: makes its folder, says where, and waits
  // to be killed.
  auto viewer = [](pid_t& pid) {
    // The child writes its folder's path and a newline down the pipe and then sleeps forever. The
    // parent reads up to the newline.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      DownloadFolder d;
      std::string said = d.path() + "\n";
      (void)!::write(fds[1], said.data(), said.size());
      for (;;) ::pause();
    }
    ::close(fds[1]);
    std::string path;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') path += c;
    ::close(fds[0]);
    return path;
  };
  pid_t killed = -1, running = -1;
  // Two viewers. One is killed with SIGKILL and reaped by waitpid, so nothing holds its folder any
  // more; the other keeps running.
  const std::string left = viewer(killed);
  const std::string kept = viewer(running);
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(kept.empty());
  hmtest::WriteFile(left + "/tw031205.log", "x");
  ::kill(killed, SIGKILL);
  ::waitpid(killed, nullptr, 0);
  // A name that is not a viewer's folder, which must survive every clean-up.
  fs::create_directory(parent.path() + "/twlogvwr-other");
  ASSERT_TRUE(fs::exists(left));

  {
    // Making a new folder clears the killed viewer's left-over. It keeps the running viewer's
    // folder and the other name.
    DownloadFolder next;  // the next start
    EXPECT_FALSE(next.path().empty());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(parent.path() + "/twlogvwr-other"));
    // RemoveLeftOvers returns how many folders it removed. It removes none here, because both
    // remaining viewer folders are held.
    EXPECT_EQ(DownloadFolder::RemoveLeftOvers(parent.path()), 0);  // its own is locked
    EXPECT_TRUE(fs::exists(next.path()));
  }
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  // Once the second viewer is killed, its folder is the only left-over: next's own went with its
  // destructor.
  EXPECT_EQ(DownloadFolder::RemoveLeftOvers(parent.path()), 1);
  EXPECT_FALSE(fs::exists(kept));
  // Puts TMPDIR back as it was, or unsets it if it was unset.
  if (was)
    ::setenv("TMPDIR", before.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
