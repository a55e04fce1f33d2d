// What a broken or hostile server can make a session do, against the
// scripted fake server: answers without end, a huge header line, a
// trickle, a LIST size that lies, malformed LIST and UIDL lines, and a
// USER with control bytes. Each row checks that the time, the spool bytes
// on disk and the files around stay bounded, and that the client gets a
// sane answer and its QUIT works.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "session_harness.h"

namespace fs = std::filesystem;
using hmtest::FakePop3;
using hmtest::FakeScript;
using hmtest::Pop3Client;

namespace {

constexpr long long kMiB = 1024 * 1024;

// The largest size the state folder reached while it was watched (every
// file in it added up): what the session put on disk at its peak.
class FolderPeak {
 public:
  explicit FolderPeak(fs::path folder) : m_folder(std::move(folder)), m_thread([this] { Watch(); }) {}
  ~FolderPeak() { Stop(); }
  uint64_t Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_peak;
  }

 private:
  void Watch() {
    while (!m_stop) {
      uint64_t total = 0;
      std::error_code ec;
      for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        uint64_t size = it->is_regular_file(sizeError) ? fs::file_size(it->path(), sizeError) : 0;
        if (!sizeError) total += size;
      }
      m_peak = std::max<uint64_t>(m_peak, total);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  fs::path m_folder;
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_peak{0};
  std::thread m_thread;
};

class SessionBounds : public hmtest::SessionHarness {
 protected:
  void SetUp() override {
    hmtest::SessionHarness::SetUp();
    // Errors, warnings and information only: the pieces of a 50 MB answer
    // are not traced.
    CEventLog::SetLogging(0x2007);
    judge = std::make_shared<hmtest::SetJudge>();
    options.judge = judge;
  }
  std::string User(int port) { return "USER alice@127.0.0.1:" + std::to_string(port); }
  std::vector<std::string> SpoolFiles() {
    std::vector<std::string> out;
    for (const std::string& n : hmtest::ListDir(dir / "root/state"))
      if (n.rfind("msg", 0) == 0 && n != "msg00001.msg") out.push_back(n);
    return out;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::shared_ptr<hmtest::SetJudge> judge;
};

const char kUsage[] = "-ERR Hollowmere requires USER <username>@<server>[:<port>][$APOP|$MSN]";

TEST_F(SessionBounds, ServerAnswersStayBounded) {
  const std::string header50 = "Subject: big\r\nX-Long: ";
  const long long size50 = static_cast<long long>(header50.size()) + 50 * kMiB + 4;
  struct Case {
    const char* what;
    long long listed;     // the size LIST gives
    FakeScript answer;    // from the TOP command on
    int answerMs;         // ProxyTimings::serverAnswerMs
    int collectionSec;    // "MaxCollectionTime" (0: none)
    std::string stat;     // the client's STAT answer
    std::string quit;     // the client's QUIT answer
    double maxSeconds;    // from PASS to the QUIT answer
    uint64_t spoolPeak;   // the state folder at most (bytes)
    const char* log;      // a line the event log must hold
    int judged;           // messages the judge saw
    int allowanceMs = ProxyTimings().serverAllowanceMs;  // the pace's allowance
  } cases[] = {
      // Both ran to the answer's wall-clock bound before; now they end
      // where they pass the size LIST announced (twice, and the slack).
      {"TOP answer without end: 14 GB of spool in 120 s before", 100,
       FakeScript().Expect("TOP 1 0").Send("+OK\r\n").Stream(-1, "Subject: again\r\n"), 1500, 0,
       "-ERR Mailbox anaylsis failed", "+OK Session closed.", 10, SpoolByteLimit(100),
       "Message 1 sent more than 65736 bytes (listed as 100), server connection ended", 0},
      {"RETR answer without end (TOP refused), no line ends", 100,
       FakeScript().Reply("TOP 1 0", "-ERR no\r\n").Expect("RETR 1").Send("+OK\r\n").Stream(-1, "x"), 1500, 0,
       "-ERR Mailbox anaylsis failed", "+OK Session closed.", 10, SpoolByteLimit(100),
       "Message 1 sent more than 65736 bytes (listed as 100), server connection ended", 0},
      {"50 MB header line, size listed truly: spooled in pieces, judged on what came", size50,
       FakeScript()
           .Expect("TOP 1 0")
           .Send("+OK\r\n" + header50)
           .Stream(50 * kMiB, "x")
           .Send("\r\n\r\n.\r\n")
           .Reply("QUIT", "+OK bye\r\n"),
       60000, 0, "+OK 1 " + std::to_string(size50), "+OK bye", 60, static_cast<uint64_t>(size50) + 1024,
       "Spooling message header to file", 1},
      // Read to its end and passed on unfiltered before: a server that
      // never ended it held the session slot for the answer's whole bound.
      {"LIST says 100, the answer is 10 MB: the fetch ends at twice the size and the slack", 100,
       FakeScript()
           .Expect("TOP 1 0")
           .Send("+OK\r\nSubject: lie\r\nX-Pad: ")
           .Stream(10 * kMiB, "y")
           .Send("\r\n\r\n.\r\n")
           .Reply("QUIT", "+OK bye\r\n"),
       60000, 0, "-ERR Mailbox anaylsis failed", "+OK Session closed.", 10, SpoolByteLimit(100),
       "Message 1 sent more than 65736 bytes (listed as 100), server connection ended", 0},
      {"trickle of a byte every 0.5 s, answer bound 1.5 s", 100,
       FakeScript().Expect("TOP 1 0").Send("+OK\r\nSubject: slow\r\n").Trickle("abcdefghijklmnopqrstuvwxyz", 0.5),
       1500, 0, "-ERR Mailbox anaylsis failed", "+OK Session closed.", 6, SpoolByteLimit(100),
       "Server answer not complete within 1500 ms", 0},
      {"trickle of 5 bytes a second, far under the floor: cut once the pace's allowance is spent", 100,
       FakeScript().Expect("TOP 1 0").Send("+OK\r\nSubject: slow\r\n").Trickle(std::string(200, 't'), 0.2), 600000,
       0, "-ERR Mailbox anaylsis failed", "+OK Session closed.", 8, SpoolByteLimit(100),
       "Server answer slower than 4096 bytes a second over 1500 ms, server connection ended", 0, 1500},
      {"trickle with \"MaxCollectionTime\" 1: held PASS without end before", 100,
       FakeScript().Expect("TOP 1 0").Send("+OK\r\nSubject: slow\r\n").Trickle(std::string(60, 't'), 0.5), 60000, 1,
       "-ERR Mailbox anaylsis failed", "+OK Session closed.", 1 + kCollectionOverrunSec + 4, SpoolByteLimit(100),
       "Server answer not complete within the collection time", 0},
  };
  hmtest::WriteFile(dir / "root/state/msg00001.msg", "Subject: sentinel\r\n\r\n.\r\n");
  hmtest::WriteFile(dir / "root/pending/keep.txt", "untouched");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    judge->calls = 0;
    options.timings.serverAnswerMs = k.answerMs;
    options.timings.serverAllowanceMs = k.allowanceMs;
    SetSetting("MaxCollectionTime", k.collectionSec);
    FakePop3 server;
    ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                                 .Reply("LIST", "+OK\r\n1 " + std::to_string(k.listed) + "\r\n.\r\n")
                                 .Reply("UIDL", "+OK\r\n1 u1\r\n.\r\n")
                                 .Then(k.answer)));
    Pop3Client c(40000);
    ASSERT_TRUE(Connect(c));
    ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
    ASSERT_EQ(c.Command(User(server.port())), "+OK");
    FolderPeak peak(dir / "root/state");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.Command("PASS secret1"), "+OK");
    EXPECT_EQ(c.Command("STAT"), k.stat);
    if (k.stat == "+OK 1 100") {
      EXPECT_EQ(c.Command("LIST 1"), "+OK 1 100");  // the server's size
    }
    EXPECT_EQ(c.Command("QUIT"), k.quit);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(WaitSessionsEnded());
    EXPECT_LE(peak.Stop(), k.spoolPeak + 64);  // the sentinel is in the folder too
    EXPECT_LT(seconds, k.maxSeconds);
    EXPECT_EQ(judge->calls, k.judged);
    if (k.judged) {
      EXPECT_GE(judge->lastSize, 50 * kMiB);  // what came, the header line included
    }
    std::string log = Log();
    EXPECT_NE(log.find(k.log), std::string::npos) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_FALSE(Has(server.Received(), "DELE 1"));
    if (k.quit != "+OK bye") {
      EXPECT_TRUE(SpoolFiles().empty()) << "a spool file was left";
      EXPECT_FALSE(Has(server.Received(), "QUIT")) << "QUIT went to a server out of step";
    }
    EXPECT_LT(fs::file_size(CEventLog::FileNameFor(time(nullptr))), 1u * kMiB) << "the log took what the spool did not";
    EXPECT_EQ(hmtest::ReadFile(dir / "root/state/msg00001.msg"), "Subject: sentinel\r\n\r\n.\r\n");
    EXPECT_EQ(hmtest::ReadFile(dir / "root/pending/keep.txt"), "untouched");
    for (const std::string& name : SpoolFiles()) fs::remove(dir / ("root/state/" + name));
    for (const std::string& name : hmtest::ListDir(dir / "root/state"))
      if (name.find(".dat") != std::string::npos) fs::remove(dir / ("root/state/" + name));
    CEventLog::Uninitialize();
    fs::remove(CEventLog::FileNameFor(time(nullptr)));
  }
  SetSetting("MaxCollectionTime", 0);
}

// A listing line the analysis cannot follow fails it with the rest of the
// answer read: the client's QUIT is then the proxy's, not a stale line of
// the server's ("3 100" before).
TEST_F(SessionBounds, ListingLines) {
  struct Case {
    const char* what;
    std::string list;
    std::string uidl;  // "" when the analysis must end at LIST
    std::string stat;
    std::string quit;
    const char* log;
  } cases[] = {
      {"garbage line", "+OK\r\n1 100\r\nabc\r\n3 100\r\n.\r\n", "", "-ERR Mailbox anaylsis failed",
       "+OK Session closed.", "Malformed LIST line from the server: abc"},
      {"no size", "+OK\r\n1 100\r\n2\r\n3 100\r\n.\r\n", "", "-ERR Mailbox anaylsis failed", "+OK Session closed.",
       "Malformed LIST line from the server: 2"},
      {"size that does not parse", "+OK\r\n1 1x0\r\n.\r\n", "", "-ERR Mailbox anaylsis failed",
       "+OK Session closed.", "Malformed LIST line"},
      {"negative size", "+OK\r\n1 -5\r\n.\r\n", "", "-ERR Mailbox anaylsis failed", "+OK Session closed.",
       "Malformed LIST line"},
      {"number 0", "+OK\r\n0 100\r\n.\r\n", "", "-ERR Mailbox anaylsis failed", "+OK Session closed.",
       "Malformed LIST line"},
      {"number beyond 32 bits", "+OK\r\n4294967297 100\r\n.\r\n", "", "-ERR Mailbox anaylsis failed",
       "+OK Session closed.", "Malformed LIST line"},
      {"UIDL garbage line", "+OK\r\n1 100\r\n2 100\r\n.\r\n", "+OK\r\n1 a\r\n??\r\n2 b\r\n.\r\n",
       "-ERR Mailbox anaylsis failed", "+OK Session closed.", "Malformed UIDL line from the server: ??"},
      {"UIDL number out of range", "+OK\r\n1 100\r\n.\r\n", "+OK\r\n99999999999 a\r\n.\r\n",
       "-ERR Mailbox anaylsis failed", "+OK Session closed.", "Malformed UIDL line"},
      // Sizes in 64 bits: 2^32 + 100 wrapped to 100 before and was spooled.
      {"size beyond 32 bits is too large to filter", "+OK\r\n1 4294967396\r\n.\r\n", "+OK\r\n1 a\r\n.\r\n",
       "+OK 1 2147483647", "+OK bye", "Message 1 is listed with 4294967396 bytes, too large to filter"},
      {"size beyond 64 bits is too large to filter", "+OK\r\n1 99999999999999999999999\r\n.\r\n",
       "+OK\r\n1 a\r\n.\r\n", "+OK 1 2147483647", "+OK bye", "too large to filter"},
      {"words after the size are allowed", "+OK\r\n1 30 extra words\r\n.\r\n", "+OK\r\n1 a\r\n.\r\n", "+OK 1 30",
       "+OK bye", "Spooling message header"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakeScript script = FakeScript::LoggedIn().Reply("LIST", k.list);
    if (!k.uidl.empty()) script.Reply("UIDL", k.uidl);
    if (k.stat == "+OK 1 30") script.Reply("TOP 1 0", "+OK\r\nSubject: s\r\n\r\n.\r\n");
    FakePop3 server;
    ASSERT_TRUE(server.Start(script.Reply("QUIT", "+OK bye\r\n")));
    Pop3Client c;
    ASSERT_TRUE(Connect(c));
    ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
    ASSERT_EQ(c.Command(User(server.port())), "+OK");
    EXPECT_EQ(c.Command("PASS secret1"), "+OK");
    EXPECT_EQ(c.Command("STAT"), k.stat);
    EXPECT_EQ(c.Command("QUIT"), k.quit);
    ASSERT_TRUE(WaitSessionsEnded());
    std::vector<std::string> got = server.Received();
    if (k.uidl.empty()) {
      EXPECT_FALSE(Has(got, "UIDL"));
    }
    bool spooled = std::any_of(got.begin(), got.end(), [](const std::string& l) { return l.rfind("TOP 1", 0) == 0; });
    EXPECT_EQ(spooled, k.stat == "+OK 1 30") << "a message too large or a failed listing was spooled";
    EXPECT_EQ(Has(got, "QUIT"), k.quit == "+OK bye");
    EXPECT_NE(Log().find(k.log), std::string::npos) << Log();
    EXPECT_TRUE(SpoolFiles().empty() || k.stat == "+OK 1 30");
  }
}

// A listing without end (a number sent again and again) is read up to the
// million-line cap and no further, and its trace stays small: before, ten
// million lines were read to their end and traced line by line.
TEST_F(SessionBounds, AListingWithoutEndStopsAtTheCap) {
  CEventLog::SetLogging(0xffffffff);  // the protocol trace on
  for (const char* command : {"LIST", "UIDL"}) {
    SCOPED_TRACE(command);
    FakeScript script = FakeScript::LoggedIn();
    if (std::string(command) == "LIST")
      script.Expect("LIST").Send("+OK\r\n").Stream(-1, "1 100\r\n");
    else
      script.Reply("LIST", "+OK\r\n1 100\r\n.\r\n").Expect("UIDL").Send("+OK\r\n").Stream(-1, "7 u7\r\n");
    FakePop3 server;
    ASSERT_TRUE(server.Start(script));
    Pop3Client c(120000);
    ASSERT_TRUE(Connect(c));
    ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
    ASSERT_EQ(c.Command(User(server.port())), "+OK");
    EXPECT_EQ(c.Command("PASS secret1"), "+OK");
    EXPECT_EQ(c.Command("STAT"), "-ERR Mailbox anaylsis failed");
    EXPECT_EQ(c.Command("QUIT"), "+OK Session closed.");
    ASSERT_TRUE(WaitSessionsEnded());
    std::string log = Log();
    EXPECT_NE(log.find(std::string(command) + " answer from the server longer than 1000000 lines, server connection ended"),
              std::string::npos)
        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_NE(log.find("<s ... (the rest of the answer is not traced)"), std::string::npos);
    EXPECT_LT(log.size(), 2u * kMiB) << "the trace of one answer is bounded";
    EXPECT_TRUE(SpoolFiles().empty());
    CEventLog::Uninitialize();
    fs::remove(CEventLog::FileNameFor(time(nullptr)));
  }
}

// NUL and other control bytes in USER: the usage text, and nothing goes to
// the server (before, a NUL went into the server's USER line).
TEST_F(SessionBounds, UserWithControlBytesNeverReachesTheServer) {
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript().Send("+OK fake ready\r\n").Step(R"({"drain": true})")));
  const std::string at = "@127.0.0.1:" + std::to_string(server.port());
  const std::string cases[] = {
      std::string("USER al\0ice", 11) + at,
      "USER alice" + at + std::string("\0", 1),
      "USER alice\x01" + at,
      "USER alice" + at + "\x1b[2J",
      "USER alice\x7f" + at,
      "USER alice" + at + "\rPASS x",
      "USER alice" + at + " \x02",
  };
  Pop3Client c;
  ASSERT_TRUE(Connect(c));
  ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
  for (const std::string& line : cases) {
    SCOPED_TRACE(hmtest::JsonText(line));
    EXPECT_EQ(c.Command(line), kUsage);
  }
  EXPECT_EQ(c.Command("QUIT"), "+OK Session closed.");
  ASSERT_TRUE(WaitSessionsEnded());
  EXPECT_TRUE(server.Received().empty());
}

}  // namespace
