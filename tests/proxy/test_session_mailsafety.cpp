// What keeps mail from being lost or served wrong across a whole session,
// against the scripted fake server: the server's own message numbers,
// odd UIDL answers, whole-message downloads that fail, spool files that
// go missing or are cut, a state file that cannot be written, the time
// limit striking after the last new message, TOP with body lines of a
// header-only copy, and the order of a session's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <regex>

#include "message.h"
#include "session_harness.h"
#include "storedform.h"
#include "workerthread.h"

namespace fs = std::filesystem;
using hmtest::FakePop3;
using hmtest::FakeScript;
using hmtest::Pop3Client;

namespace {

// Dot-stuffed, with the final line: how a message travels in RETR.
std::string Wire(const std::string& text) { return tw::ToStoredForm(text); }

// Message texts without stuffing or "." line; Wire gives their RETR form. kPending is already in
// that form, since the client receives a pending file unchanged.
const std::string kHead1 = "Subject: one\r\n\r\n";
const std::string kHead3 = "Subject: three\r\n\r\n";
const std::string kHead7 = "Subject: seven\r\n\r\n";
const std::string kWhole1 = "Subject: one\r\n\r\nbody of one\r\n";
const std::string kWhole7 = "Subject: seven\r\n\r\nbody of seven\r\n..stuffed\r\n";
const std::string kPending = "Subject: queued\r\n\r\nfrom the queue\r\n.\r\n";
// A spool id no session of these tests hands out.
const std::string kKnownId = "fa001";

// Keeps every message; can have the whole message fetched, and records
// what the spool file held afterwards (a download that breaks the server
// connection throws through it).
class KeepingJudge : public MessageJudge {
 public:
  // Keeps every message. When download is set, it fetches the whole message through source and
  // then reads the spool file, so a case can tell whether a failed download left the header copy
  // in place.
  bool Check(const MessageDescriptor& m, int, MessageSource& source) override {
    ++calls;
    if (download) {
      try {
        // A broken server connection arrives as an int exception rather than as false.
        downloaded = source.DownloadWholeMessage() ? 1 : 0;
      } catch (int) {
        downloaded = -1;
      }
      spoolAfterDownload = hmtest::ReadFile(m.spoolPath);
    }
    return true;
  }
  bool download = false;
  // Counts every filtering call; the cut-spool and time-limit cases read it.
  int calls = 0;
  int downloaded = -2;  // 1 whole, 0 refused, -1 the connection broke
  std::string spoolAfterDownload;
};

// One client command and what the client must get. body: the lines of a
// multi-line answer ("" when there are none); kCut: the answer must break
// off without its "." line.
struct Step {
  std::string command;
  std::string reply;  // the first line; a trailing '*' compares a prefix
  // Compared with ReadMultiLine's result, which includes the "." line.
  std::string body;
};
// A marker value for Step::body, text that no expected answer contains.
const std::string kCut = "<cut>";

// Paths and the judge of one case, built fresh for each case.
struct World {
  fs::path root;
  int port = 0;
  std::shared_ptr<KeepingJudge> judge;
  std::string StatePath() const { return root / ("state/alice@127.0.0.1#" + std::to_string(port) + ".dat"); }
  std::string KnownSpool() const { return SpoolPath(kKnownId); }
  // The state file of an earlier collection that spooled message "a".
  void Remember(const std::string& line, const std::string& spool) const {
    // Writes what an earlier collection would have left: a state line naming kKnownId, and that
    // spool file. port must be set first, since the state name includes it.
    hmtest::WriteFile(StatePath(), line);
    hmtest::WriteFile(KnownSpool(), spool);
  }
  std::vector<std::string> SpoolFiles() const {
    std::vector<std::string> out;
    for (const std::string& n : hmtest::ListDir(root / "state"))
      if (n.rfind("msg", 0) == 0) out.push_back(n);
    return out;
  }
};

class MailSafety : public hmtest::SessionHarness {};

// Each case holds a server script for after the login, hooks for before the login and after the
// analysis, the client's steps, the post-login commands the server must see, and final checks.
TEST_F(MailSafety, NothingIsLostOrServedWrong) {
  struct Case {
    const char* what;
    FakeScript server;                            // after the login
    std::function<void(World&)> before;           // before the client logs in
    std::function<void(World&)> afterLogin;       // after the analysis
    std::vector<Step> steps;                      // the client's commands
    std::vector<std::string> mustSend;            // commands the server must get, in order
    std::function<void(World&, const std::string& log)> after;  // once the session ended
  } cases[] = {
      {"server numbers are not positions: TOP, RETR and DELE use the server's",
       FakeScript()
           .Reply("LIST", "+OK\r\n3 40\r\n7 60\r\n.\r\n")
           .Reply("UIDL", "+OK\r\n3 c\r\n7 g\r\n.\r\n")
           .Reply("TOP 3 0", "+OK\r\n" + kHead3 + ".\r\n")
           .Reply("TOP 7 0", "+OK\r\n" + kHead7 + ".\r\n")
           .Reply("RETR 7", "+OK\r\n" + Wire(kWhole7))
           .Reply("TOP 7 1", "+OK\r\n" + kHead7 + "body of seven\r\n.\r\n")
           .Reply("DELE 3", "+OK deleted\r\n")
           .Reply("QUIT", "+OK bye\r\n"),
       nullptr,
       nullptr,
       {{"UIDL", "+OK Unique id list follows", "1 c\r\n2 g\r\n.\r\n"},
        {"RETR 2", "+OK", Wire(kWhole7)},
        {"TOP 2 1", "+OK", kHead7 + "body of seven\r\n.\r\n"},
        {"DELE 1", "+OK deleted", ""},
        {"QUIT", "+OK bye", ""}},
       {"TOP 3 0", "TOP 7 0", "RETR 7", "TOP 7 1", "DELE 3", "QUIT"},
       [](World& w, const std::string&) {
         // Client number 1 is server number 3, so its DELE removed c and only g stays. The id is a
         // fresh 5-hex spool id. Copies spooled by TOP in these cases carry 1, while remembered
         // whole copies carry 0.
         std::string state = hmtest::ReadFile(w.StatePath());
         EXPECT_TRUE(std::regex_match(state, std::regex("g [0-9a-f]{5} 1\r\n"))) << state;
       }},

      {"UIDL out of order and with a number LIST did not give",
       FakeScript()
           .Reply("LIST", "+OK\r\n1 40\r\n2 40\r\n.\r\n")
           .Reply("UIDL", "+OK\r\n2 bee\r\n9 stray\r\n1 ay\r\n.\r\n")
           .Reply("TOP 1 0", "+OK\r\n" + kHead1 + ".\r\n")
           .Reply("TOP 2 0", "+OK\r\nSubject: two\r\n\r\n.\r\n")
           .Reply("QUIT", "+OK bye\r\n"),
       nullptr,
       nullptr,
       {{"UIDL", "+OK Unique id list follows", "1 ay\r\n2 bee\r\n.\r\n"},
        {"UIDL 2", "+OK 2 bee", ""},
        {"TOP 1 0", "+OK top of message follows.", kHead1 + ".\r\n"},
        {"QUIT", "+OK bye", ""}},
       {"TOP 1 0", "TOP 2 0", "QUIT"},
       [](World& w, const std::string&) {
         // The stray number 9 is dropped, and the state lists ay before bee, in LIST order rather
         // than UIDL order.
         std::string state = hmtest::ReadFile(w.StatePath());
         EXPECT_TRUE(std::regex_match(state, std::regex("ay [0-9a-f]{5} 1\r\nbee [0-9a-f]{5} 1\r\n"))) << state;
       }},

      {"a whole-message download the server refuses keeps the header copy",
       FakeScript()
           .Reply("LIST", "+OK\r\n1 40\r\n.\r\n")
           .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n")
           .Reply("TOP 1 0", "+OK\r\n" + kHead1 + ".\r\n")
           .Reply("RETR 1", "-ERR not now\r\n")
           .Reply("RETR 1", "+OK\r\n" + Wire(kWhole1))
           .Reply("QUIT", "+OK bye\r\n"),
       [](World& w) { w.judge->download = true; },
       [](World& w) {
         // The refused download reports 0 and leaves the spooled header untouched. The client's
         // RETR 1 is then relayed and meets the script's second RETR answer.
         EXPECT_EQ(w.judge->downloaded, 0);
         EXPECT_EQ(w.judge->spoolAfterDownload, kHead1 + ".\r\n");
       },
       {{"RETR 1", "+OK", Wire(kWhole1)}, {"QUIT", "+OK bye", ""}},
       {"TOP 1 0", "RETR 1", "RETR 1", "QUIT"},
       [](World& w, const std::string&) {
         std::string state = hmtest::ReadFile(w.StatePath());
         EXPECT_TRUE(std::regex_match(state, std::regex("a [0-9a-f]{5} 1\r\n"))) << state;
       }},

      {"a whole-message download the server drops keeps the header copy and deletes nothing",
       FakeScript()
           .Reply("LIST", "+OK\r\n1 40\r\n.\r\n")
           .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n")
           .Reply("TOP 1 0", "+OK\r\n" + kHead1 + ".\r\n")
           .Reply("RETR 1", "+OK\r\nSubject: one\r\n\r\nhalf of the bo")
           .Close(),
       [](World& w) { w.judge->download = true; },
       [](World& w) {
         // The drop may come back as -1 or as 0, but never 1, and the header copy stays.
         EXPECT_NE(w.judge->downloaded, 1);
         EXPECT_EQ(w.judge->spoolAfterDownload, kHead1 + ".\r\n");
       },
       {{"QUIT", "-ERR*", ""}},
       {"TOP 1 0", "RETR 1"},
       [](World& w, const std::string&) {
         EXPECT_FALSE(fs::exists(w.StatePath())) << "no state without a confirmed QUIT";
         // No file with "_whole" in its name is left in the state folder.
         for (const std::string& n : hmtest::ListDir(w.root / "state")) EXPECT_EQ(n.find("_whole"), std::string::npos);
       }},

      {"a spool file missing when the client retrieves it is an error, not an empty message",
       FakeScript()
           .Reply("LIST", "+OK\r\n1 60\r\n.\r\n")
           .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n")
           .Reply("QUIT", "+OK bye\r\n"),
       [](World& w) { w.Remember("a " + kKnownId + " 0\r\n", Wire(kWhole1)); },
       [](World& w) { fs::remove(w.KnownSpool()); },
       {{"RETR 1", "-ERR Internal error.", ""}, {"TOP 1 0", "-ERR Internal error.", ""}, {"QUIT", "+OK bye", ""}},
       {"QUIT"},
       nullptr},

      {"a spool file cut when the client retrieves it never ends as a whole message",
       FakeScript()
           .Reply("LIST", "+OK\r\n1 60\r\n.\r\n")
           .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n"),
       [](World& w) { w.Remember("a " + kKnownId + " 0\r\n", Wire(kWhole1)); },
       [](World& w) { hmtest::WriteFile(w.KnownSpool(), "Subject: one\r\n\r\nbody of"); },
       {{"RETR 1", "+OK*", kCut}},
       {},
       [](World& w, const std::string&) {
         // The client connection breaks before any QUIT, so nothing after the analysis reaches the
         // server, and mustSend is empty.
         EXPECT_EQ(hmtest::ReadFile(w.StatePath()), "a " + kKnownId + " 0\r\n") << "the state stays as it was";
       }},

      {"a state line whose spool file is cut short is spooled again",
       FakeScript()
           .Reply("LIST", "+OK\r\n1 60\r\n.\r\n")
           .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n")
           .Reply("TOP 1 0", "+OK\r\nSubject: fresh\r\n\r\n.\r\n")
           .Reply("QUIT", "+OK bye\r\n"),
       [](World& w) { w.Remember("a " + kKnownId + " 0\r\n", "Subject: one\r\n\r\nbody of"); },
       [](World& w) { EXPECT_EQ(w.judge->calls, 1) << "filtered again"; },
       {{"TOP 1 0", "+OK top of message follows.", "Subject: fresh\r\n\r\n.\r\n"}, {"QUIT", "+OK bye", ""}},
       {"TOP 1 0", "QUIT"},
       [](World& w, const std::string&) {
         // The spool file named by the cut state line is removed, and the line is replaced by one
         // with a new id.
         EXPECT_FALSE(fs::exists(w.KnownSpool()));
         std::string state = hmtest::ReadFile(w.StatePath());
         EXPECT_TRUE(std::regex_match(state, std::regex("a [0-9a-f]{5} 1\r\n"))) << state;
         EXPECT_EQ(state.find(kKnownId), std::string::npos);
       }},

      {"a state file that cannot be written removes no spool or pending file",
       FakeScript()
           .Reply("LIST", "+OK\r\n1 60\r\n.\r\n")
           .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n")
           .Reply("DELE 1", "+OK deleted\r\n")
           .Reply("QUIT", "+OK bye\r\n"),
       [](World& w) {
         // The pending file stands for a queued message, served as client message 2 after the
         // server's single message.
         w.Remember("a " + kKnownId + " 0\r\n", Wire(kWhole1));
         hmtest::WriteFile(w.root / "pending/msg00042.msg", kPending);
       },
       [](World& w) {
         // The state file's place is taken by a folder: no replace can
         // succeed, whoever runs the test.
         fs::remove(w.StatePath());
         // The child folder keeps the directory from being removed as an empty one.
         fs::create_directories(fs::path(w.StatePath()) / "blocker");
       },
       {{"RETR 1", "+OK*", Wire(kWhole1)},
        {"RETR 2", "+OK*", kPending},
        {"DELE 1", "+OK deleted", ""},
        {"DELE 2", "+OK Message deleted", ""},
        {"QUIT", "+OK bye", ""}},
       {"DELE 1", "QUIT"},
       [](World& w, const std::string& log) {
         // DELE 1 still goes to the server, yet with the state unwritable, the known spool file
         // and the pending file remain as they were.
         EXPECT_NE(log.find("Unable to create state file " + w.StatePath()), std::string::npos);
         EXPECT_EQ(hmtest::ReadFile(w.KnownSpool()), Wire(kWhole1));
         EXPECT_EQ(hmtest::ReadFile(w.root / "pending/msg00042.msg"), kPending);
       }},
  };

  // Each case starts with empty state and pending folders and a new judge, so files and counts
  // from earlier cases cannot leak in.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* sub : {"state", "pending"}) {
      fs::remove_all(dir / ("root/" + std::string(sub)));
      fs::create_directories(dir / ("root/" + std::string(sub)));
    }
    World w;
    w.root = dir / "root";
    w.judge = std::make_shared<KeepingJudge>();
    options.judge = w.judge;
    FakePop3 server;
    // The case script follows the login part. before runs after Start because StatePath needs the
    // server's port.
    ASSERT_TRUE(server.Start(FakeScript::LoggedIn().Then(c.server)));
    w.port = server.port();
    if (c.before) c.before(w);

    Pop3Client client;
    ASSERT_TRUE(Connect(client));
    ASSERT_EQ(client.ReadLine(), "+OK Hollowmere");
    ASSERT_EQ(client.Command("USER alice@127.0.0.1:" + std::to_string(w.port)), "+OK");
    ASSERT_EQ(client.Command("PASS secret1"), "+OK");
    if (c.afterLogin) c.afterLogin(w);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.command);
      std::string reply = client.Command(s.command);
      // A '*' ending compares only the part before it.
      if (!s.reply.empty() && s.reply.back() == '*')
        EXPECT_EQ(reply.substr(0, s.reply.size() - 1), s.reply.substr(0, s.reply.size() - 1)) << reply;
      else
        EXPECT_EQ(reply, s.reply);
      // ReadMultiLine reads until the end line or the connection's end. Here the answer must end
      // with the connection failing and no end line ever seen.
      if (s.body == kCut) {
        std::string got = client.ReadMultiLine();
        EXPECT_FALSE(client.ok()) << "the answer ended as if whole: " << got;
        EXPECT_EQ(got.find("\r\n.\r\n"), std::string::npos) << got;
      } else if (!s.body.empty()) {
        EXPECT_EQ(client.ReadMultiLine(), s.body);
      }
    }
    client.Closed();
    ASSERT_TRUE(WaitSessionsEnded());
    // The server is stopped so that Received holds every line it got. The filter drops USER, PASS
    // and the analysis's CAPA, LIST and UIDL, leaving TOP, RETR, DELE and QUIT in order for
    // mustSend.
    server.Stop();
    std::vector<std::string> got = server.Received();
    std::vector<std::string> after;
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i].rfind("USER", 0) != 0 && got[i].rfind("PASS", 0) != 0 && got[i] != "CAPA" && got[i] != "LIST" &&
          got[i] != "UIDL")
        after.push_back(got[i]);
    EXPECT_EQ(after, c.mustSend);
    // The after hook sees the log only once the session has ended.
    if (c.after) c.after(w, Log());
  }
}

// The time limit strikes while the last new message is under way: the
// log line and the notice still say so ("processed k of k"), and the
// messages known from earlier collections stay in the mailbox.
TEST_F(MailSafety, TimeLimitAfterTheLastNewMessageIsStillReported) {
  // A collection time limit of 1, while TOP 3 0 is answered only after a 2.2 delay, so the limit
  // passes while the last new message is being spooled.
  SetSetting("MaxCollectionTime", 1);
  for (const char* sub : {"state", "pending"}) {
    fs::remove_all(dir / ("root/" + std::string(sub)));
    fs::create_directories(dir / ("root/" + std::string(sub)));
  }
  auto judge = std::make_shared<KeepingJudge>();
  options.judge = judge;
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 60\r\n2 60\r\n3 40\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n")
                               .Expect("TOP 3 0")
                               .Delay(2.2)
                               .Send("+OK\r\nSubject: three\r\n\r\n.\r\n")
                               .Reply("QUIT", "+OK bye\r\n")));
  World w;
  w.root = dir / "root";
  w.port = server.port();
  // a and b are known from an earlier collection with whole copies marked 0. Only c is new and
  // filtered, hence judge->calls is 1.
  hmtest::WriteFile(w.StatePath(), "a fa001 0\r\nb fa002 0\r\n");
  hmtest::WriteFile(SpoolPath("fa001"), Wire(kWhole1));
  hmtest::WriteFile(SpoolPath("fa002"), Wire(kWhole7));

  Pop3Client c;
  ASSERT_TRUE(Connect(c));
  ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
  ASSERT_EQ(c.Command("USER alice@127.0.0.1:" + std::to_string(w.port)), "+OK");
  ASSERT_EQ(c.Command("PASS secret1"), "+OK");
  EXPECT_EQ(judge->calls, 1);
  // Four messages: the three on the server, plus the timeout notice as message 4.
  EXPECT_EQ(c.Command("STAT").substr(0, 6), "+OK 4 ");
  EXPECT_EQ(c.Command("RETR 1").substr(0, 4), "+OK ");
  EXPECT_EQ(c.ReadMultiLine(), Wire(kWhole1));
  EXPECT_EQ(c.Command("RETR 2").substr(0, 4), "+OK ");
  EXPECT_EQ(c.ReadMultiLine(), Wire(kWhole7));
  EXPECT_EQ(c.Command("TOP 3 0"), "+OK top of message follows.");
  EXPECT_EQ(c.ReadMultiLine(), "Subject: three\r\n\r\n.\r\n");
  EXPECT_EQ(c.Command("RETR 4").substr(0, 4), "+OK ");
  std::string notice = c.ReadMultiLine();
  EXPECT_NE(notice.find("Subject: Hollowmere Pro collection timeout notification\r\n"), std::string::npos) << notice;
  EXPECT_NE(notice.find("\r\nHollowmere Pro processed 3 of 3. The remaining messages can be collected by\r\n"),
            std::string::npos)
      << notice;
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  ASSERT_TRUE(WaitSessionsEnded());
  EXPECT_NE(Log().find("Timeout during message collection, only processed 3 messages of 3 waiting"),
            std::string::npos);
  // a and b keep their lines, and c is added with a new spool id.
  std::string state = hmtest::ReadFile(w.StatePath());
  EXPECT_TRUE(std::regex_match(state, std::regex("a fa001 0\r\nb fa002 0\r\nc [0-9a-f]{5} 1\r\n"))) << state;
}

// TOP with body lines of a header-only copy: the stored copy has no body
// lines, so they are asked of the server, and the client gets the header
// the filter wrote in front of them (not the server's); TOP 0 is served
// from the stored header alone.
TEST_F(MailSafety, TopWithBodyLinesOfAHeaderOnlyCopy) {
  class AddingJudge : public MessageJudge {
   public:
    // Inserts a header line after the last header, e.g. with "Subject: one\r\n\r\n.\r\n", find
    // gives 12, plus 2 is 14, producing "Subject: one\r\nX-Added: yes\r\n\r\n.\r\n".
    bool Check(const MessageDescriptor& m, int, MessageSource&) override {
      std::string text = hmtest::ReadFile(m.spoolPath);
      text.insert(text.find("\r\n\r\n") + 2, "X-Added: yes\r\n");
      hmtest::WriteFile(m.spoolPath, text);
      return true;
    }
  };
  options.judge = std::make_shared<AddingJudge>();
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 100\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n")
                               .Reply("TOP 1 0", "+OK\r\n" + kHead1 + ".\r\n")
                               .Reply("TOP 1 2", "+OK top\r\n" + kHead1 + "line one\r\n..line two\r\n.\r\n")
                               .Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  ASSERT_TRUE(Connect(c));
  ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
  ASSERT_EQ(c.Command("USER alice@127.0.0.1:" + std::to_string(server.port())), "+OK");
  ASSERT_EQ(c.Command("PASS secret1"), "+OK");
  EXPECT_EQ(c.Command("TOP 1 0"), "+OK top of message follows.");
  EXPECT_EQ(c.ReadMultiLine(), "Subject: one\r\nX-Added: yes\r\n\r\n.\r\n");
  // The first line and the body lines, still stuffed, are the server's, but the header above them
  // is the stored one carrying X-Added.
  EXPECT_EQ(c.Command("TOP 1 2"), "+OK top");
  EXPECT_EQ(c.ReadMultiLine(), "Subject: one\r\nX-Added: yes\r\n\r\nline one\r\n..line two\r\n.\r\n");
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  ASSERT_TRUE(WaitSessionsEnded());
  // The one TOP 1 0 counted is the one the analysis sent.
  std::vector<std::string> got = server.Received();
  EXPECT_EQ(std::count(got.begin(), got.end(), "TOP 1 0"), 1) << "TOP 0 is not asked of the server again";
  EXPECT_EQ(std::count(got.begin(), got.end(), "TOP 1 2"), 1);
}

// The end of a session: the scanner ends its session on the session's
// thread, once, after the connections are closed and before the archive
// copies no QUIT secured are dropped.
TEST_F(MailSafety, ScannerEndsBeforeTheArchiveDiscard) {
  class OrderJudge : public MessageJudge {
   public:
    // Records each callback's name in order under a mutex, since the session's thread writes while
    // the test thread reads. The thread ids are atomic for the same reason.
    bool Check(const MessageDescriptor&, int, MessageSource&) override {
      Note("Check");
      // The id of the filtering thread, compared later with the scanner shutdown's.
      checkThread = CWorkerThread::currentThread();
      return true;
    }
    bool SecureArchives() override {
      Note("SecureArchives");
      return true;
    }
    void MergeArchives(bool commit) override { Note(commit ? "MergeArchives(true)" : "MergeArchives(false)"); }
    void ShutdownScanner() override {
      Note("ShutdownScanner");
      scannerThread = CWorkerThread::currentThread();
    }
    void Note(const std::string& what) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(what);
    }
    std::vector<std::string> Events() {
      std::lock_guard<std::mutex> lock(mutex);
      return events;
    }
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<unsigned long> checkThread{0}, scannerThread{0};
  };
  auto judge = std::make_shared<OrderJudge>();
  options.judge = judge;
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 40\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n")
                               .Reply("TOP 1 0", "+OK\r\n" + kHead1 + ".\r\n")
                               .Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  ASSERT_TRUE(Connect(c));
  ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
  ASSERT_EQ(c.Command("USER alice@127.0.0.1:" + std::to_string(server.port())), "+OK");
  ASSERT_EQ(c.Command("PASS secret1"), "+OK");
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  EXPECT_TRUE(c.Closed());
  ASSERT_TRUE(WaitSessionsEnded());
  std::vector<std::string> events = judge->Events();
  // Check, ShutdownScanner and MergeArchives must all have been recorded.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(std::count(events.begin(), events.end(), "ShutdownScanner"), 1);
  // ShutdownScanner comes right before the final MergeArchives(false), the discard of the archive
  // copies.
  EXPECT_EQ(events[events.size() - 2], "ShutdownScanner");
  EXPECT_EQ(events.back(), "MergeArchives(false)");
  EXPECT_EQ(judge->scannerThread.load(), judge->checkThread.load()) << "on the session's thread";
}

}  // namespace
