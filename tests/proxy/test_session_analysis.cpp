// The mailbox analysis, the state file between collections and the end of
// a session, against a private Dovecot and the scripted fake server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <regex>
#include <sys/resource.h>
#include <thread>

#include "platform/textfmt.h"
#include "session_harness.h"
#include "statefile.h"
#include "storedform.h"

namespace fs = std::filesystem;
using hmtest::FakePop3;
using hmtest::FakeScript;
using hmtest::ContentJudge;
using hmtest::Pop3Client;
using hmtest::Wire;

namespace {

// The body line that begins with a dot checks the dot handling between server, proxy and client on
// RETR.
const std::string kMsg1 = "From: a@example.test\r\nSubject: first\r\n\r\nhello\r\n.leading dot\r\n";
// The tests expect this message to be rejected: they see it left out of STAT and deleted on the
// server.
const std::string kMsg2 = "From: b@example.test\r\nSubject: REJECT me\r\n\r\nspam\r\n";
const std::string kMsg3 = "From: c@example.test\r\nSubject: third\r\n\r\nbody\r\n";
const std::string kMsg4 = "From: d@example.test\r\nSubject: fourth\r\n\r\nlate\r\n";

// The fixture adds a ContentJudge to the session harness. The tests read how many messages it
// judged, and can have it add a header, ask for the whole message or supply a collection report.
class Analysis : public hmtest::SessionHarness {
 protected:
  void SetUp() override {
    hmtest::SessionHarness::SetUp();
    judge = std::make_shared<ContentJudge>();
    options.judge = judge;
  }
  // The USER name carries the server's host and port to reach. The mailbox analysis runs while
  // PASS is answered, which is why judge counts are checked right after logging in.
  void Login(Pop3Client& c, int port, const std::string& expectPass = "+OK") {
    ASSERT_TRUE(Connect(c));
    ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
    ASSERT_EQ(c.Command("USER alice@127.0.0.1:" + std::to_string(port)).substr(0, 3), "+OK");
    ASSERT_EQ(c.Command("PASS secret1"), expectPass);
  }
  // Each account keeps its state file in root/state, named after the user, the host and the port.
  std::string StatePath(int port) { return dir / ("root/state/alice@127.0.0.1#" + std::to_string(port) + ".dat"); }
  // Only the spool files (names beginning "msg") are listed, never the state file.
  std::vector<std::string> StateFiles() {
    std::vector<std::string> out;
    for (const std::string& n : hmtest::ListDir(dir / "root/state"))
      if (n.rfind("msg", 0) == 0) out.push_back(n);
    return out;
  }
  // Occurrences are counted without overlap: "aaaa" holds "aa" twice.
  size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  }
  std::shared_ptr<ContentJudge> judge;
};

// Every line of a state file has the form the next analysis accepts.
void ExpectWellFormedState(const std::string& text, size_t lines, const char* flag = "1") {
  // A state line is a unique id of 1 to 70 printable, non-blank characters, a space, a five-digit
  // lowercase spool id, a space and the flag. The trailing CR remains because getline strips only
  // the LF.
  std::regex line(std::string(R"([\x21-\x7e]{1,70} [0-9a-f]{5} )") + flag + "\r");
  std::vector<std::string> got;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
    got.push_back(l);
  }
  EXPECT_EQ(got.size(), lines) << text;
}

// The maildir file whose name begins with prefix is searched for in new and then cur. An empty
// path comes back when none matches.
std::string MaildirFile(const hmtest::DovecotServer& d, const std::string& prefix) {
  for (const char* sub : {"/mail/alice/new", "/mail/alice/cur"})
    for (auto& e : fs::directory_iterator(d.dir() + sub))
      if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path();
  return {};
}

// The first session judges all three messages and remembers them. The second judges only the newly
// arrived message, drops the spool file of the message that left the server, and applies the
// client's DELE at QUIT.
TEST_F(Analysis, SecondCollectionAnalysesOnlyNewMessages) {
  hmtest::DovecotServer dovecot;
  dovecot.AddMessage("1000000001.M1P1.test", kMsg1);
  dovecot.AddMessage("1000000003.M3P1.test", kMsg3);
  dovecot.AddMessage("1000000004.M4P1.test", kMsg4);
  ASSERT_TRUE(dovecot.Start());
  {
    Pop3Client c;
    Login(c, dovecot.port());
    EXPECT_EQ(c.Command("STAT"), "+OK 3 " + std::to_string(kMsg1.size() + kMsg3.size() + kMsg4.size()));
    // LIST gives the server's own size, not the size of the spooled copy.
    EXPECT_EQ(c.Command("LIST 1"), "+OK 1 " + std::to_string(kMsg1.size()));  // the server's size
    EXPECT_EQ(c.Command("RETR 1"), "+OK " + std::to_string(kMsg1.size()) + " octets");
    EXPECT_EQ(c.ReadMultiLine(), Wire(kMsg1));
    // Client message 2 is kMsg3, because the mailbox holds 1, 3 and 4. TOP with 0 lines returns
    // the header and the blank line.
    EXPECT_EQ(c.Command("TOP 2 0"), "+OK top of message follows.");
    EXPECT_EQ(c.ReadMultiLine(), kMsg3.substr(0, kMsg3.find("\r\n\r\n") + 4) + ".\r\n");
    EXPECT_EQ(c.Command("QUIT").substr(0, 15), "+OK Logging out");
  }
  ASSERT_TRUE(WaitSessionsEnded());
  EXPECT_EQ(judge->calls, 3);
  std::string state = hmtest::ReadFile(StatePath(dovecot.port()));
  ExpectWellFormedState(state, 3);
  EXPECT_EQ(StateFiles().size(), 3u);
  EXPECT_EQ(Count(Log(), ">s TOP "), 3u);

  // Message 3 leaves the server; a new one arrives.
  std::string spool3 = "msg" + state.substr(state.find('\n') + 1).substr(state.substr(state.find('\n') + 1).find(' ') + 1, 5) + ".msg";
  ASSERT_TRUE(fs::remove(MaildirFile(dovecot, "1000000003")));
  // The first 30 characters of kMsg2 end at an empty "Subject:", so the REJECT word is left out of
  // the new message.
  hmtest::WriteFile(dovecot.dir() + "/mail/alice/new/1000000005.M5P1.test", kMsg2.substr(0, 30) + "\r\n\r\nnew\r\n");
  {
    Pop3Client c;
    Login(c, dovecot.port());
    EXPECT_EQ(c.Command("STAT").substr(0, 6), "+OK 3 ");
    // After the removal the client sees messages 1, 4 and the new one, so RETR 2 is kMsg4.
    EXPECT_EQ(c.Command("RETR 2"), "+OK " + std::to_string(kMsg4.size()) + " octets");
    EXPECT_EQ(c.ReadMultiLine(), Wire(kMsg4));
    // DELE takes effect on the server at QUIT, not before.
    EXPECT_EQ(c.Command("DELE 1").substr(0, 3), "+OK");
    EXPECT_EQ(dovecot.MessageCount(), 3u);
    EXPECT_EQ(c.Command("QUIT").substr(0, 15), "+OK Logging out");
  }
  ASSERT_TRUE(WaitSessionsEnded());
  // Messages 1 and 4 are served from the state file; only the new one reaches the judge.
  EXPECT_EQ(judge->calls, 4);                    // only the new message
  EXPECT_EQ(Count(Log(), ">s TOP "), 4u);        // one more TOP
  EXPECT_FALSE(fs::exists(dir / ("root/state/" + spool3))) << "spool of a vanished message";
  // Three messages minus the one deleted at QUIT.
  EXPECT_EQ(dovecot.MessageCount(), 2u);
  ExpectWellFormedState(hmtest::ReadFile(StatePath(dovecot.port())), 2);
  EXPECT_EQ(StateFiles().size(), 2u);
}

// The rejected message is hidden from the client, and the proxy sends DELE 2 for it. Only a
// session that ends in QUIT makes the server carry out that deletion.
TEST_F(Analysis, RejectedMessageIsDeletedOnTheServerAtQuitOnly) {
  hmtest::DovecotServer dovecot;
  dovecot.AddMessage("1000000001.M1P1.test", kMsg1);
  dovecot.AddMessage("1000000002.M2P1.test", kMsg2);
  ASSERT_TRUE(dovecot.Start());
  // The round without QUIT runs first, so that the message is still there to be rejected a second
  // time.
  for (bool quit : {false, true}) {
    SCOPED_TRACE(quit);
    {
      Pop3Client c;
      Login(c, dovecot.port());
      EXPECT_EQ(c.Command("STAT"), "+OK 1 " + std::to_string(kMsg1.size()));
      EXPECT_EQ(c.Command("UIDL 2"), "-ERR No such message");
      if (quit) {
        EXPECT_EQ(c.Command("QUIT").substr(0, 15), "+OK Logging out");
      }
    }
    ASSERT_TRUE(WaitSessionsEnded());
    // The DELE of the analysis is undone by the server when no QUIT comes.
    EXPECT_EQ(dovecot.MessageCount(), quit ? 1u : 2u);
  }
  // Each round's analysis sent its own DELE 2.
  EXPECT_EQ(Count(Log(), ">s DELE 2"), 2u);
  // A session without QUIT leaves no spool file behind; the second one
  // keeps the one it remembers.
  EXPECT_EQ(StateFiles().size(), 1u);
}

// When the server refuses UIDL, no id can key a state line, so neither a state file nor any spool
// file is kept.
TEST_F(Analysis, WithoutUidlNothingIsRemembered) {
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 60\r\n.\r\n")
                               .Reply("UIDL", "-ERR no\r\n")
                               .Reply("TOP 1 0", "+OK\r\nSubject: x\r\n\r\n.\r\n")
                               .Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  Login(c, server.port());
  EXPECT_EQ(c.Command("UIDL"), "-ERR Unknown command");
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  ASSERT_TRUE(WaitSessionsEnded());
  EXPECT_FALSE(fs::exists(StatePath(server.port())));
  EXPECT_TRUE(StateFiles().empty());
}

// Messages that share a unique id are given the state file's lines for
// that id in mailbox order, a file each; a line naming a file that an
// earlier line already gave is passed over (its message counts as new),
// and the file stays for the message it serves.
TEST_F(Analysis, RepeatedIdsAndFilesInTheStateFile) {
  // These two spool files are written before the session so that the state file's lines can point
  // at them.
  const std::string one = "Subject: one\r\n\r\nfirst\r\n";
  const std::string two = "Subject: two\r\n\r\nsecond\r\n";
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 40\r\n2 40\r\n3 40\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 dup\r\n2 dup\r\n3 other\r\n.\r\n")
                               .Reply("TOP 3 0", "+OK\r\nSubject: three\r\n\r\n.\r\n")
                               .Reply("QUIT", "+OK bye\r\n")));
  hmtest::WriteFile(dir / "root/state/msg00001.msg", Wire(one));
  hmtest::WriteFile(dir / "root/state/msg00002.msg", Wire(two));
  // Message 1 takes the first "dup" line (00001) and message 2 the second (00002). Message 3's
  // "other" line names 00001, which was already given out, so message 3 is analysed anew.
  hmtest::WriteFile(StatePath(server.port()), "dup 00001 0\r\nother 00001 0\r\ndup 00002 0\r\n");
  Pop3Client c;
  Login(c, server.port());
  EXPECT_EQ(c.Command("RETR 1").substr(0, 4), "+OK ");
  EXPECT_EQ(c.ReadMultiLine(), Wire(one));
  EXPECT_EQ(c.Command("RETR 2").substr(0, 4), "+OK ");
  EXPECT_EQ(c.ReadMultiLine(), Wire(two));
  EXPECT_EQ(c.Command("TOP 3 0").substr(0, 4), "+OK ");
  EXPECT_EQ(c.ReadMultiLine(), "Subject: three\r\n\r\n.\r\n");
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  ASSERT_TRUE(WaitSessionsEnded());
  EXPECT_EQ(judge->calls, 1);  // only the third was analysed
  EXPECT_EQ(hmtest::ReadFile(dir / "root/state/msg00001.msg"), Wire(one));
  // The three files are 00001, 00002, and the new spool file made for message 3.
  EXPECT_EQ(StateFiles().size(), 3u);
}

// A unique id is only a lookup key. Ids shaped like paths, with blanks, or 200 characters long
// must touch neither the sentinel spool file nor root/x outside the state directory.
TEST_F(Analysis, OddUniqueIdsHarmNoFile) {
  hmtest::WriteFile(dir / "root/state/msg00001.msg", "Subject: sentinel\r\n\r\n.\r\n");
  hmtest::WriteFile(dir / "root/x", "outside");
  FakePop3 first;
  std::string uidl = "+OK\r\n1 ../../x\r\n2 evil one 00001 1\r\n3 " + std::string(200, 'u') + "\r\n4   spaced\r\n.\r\n";
  FakeScript listed =
      FakeScript::LoggedIn().Reply("LIST", "+OK\r\n1 40\r\n2 40\r\n3 40\r\n4 40\r\n.\r\n").Reply("UIDL", uidl);
  FakeScript script = listed;
  for (int n = 1; n <= 4; ++n)
    script.Reply("TOP " + std::to_string(n) + " 0", "+OK\r\nSubject: m" + std::to_string(n) + "\r\n\r\n.\r\n");
  ASSERT_TRUE(first.Start(script.Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  Login(c, first.port());
  EXPECT_EQ(c.Command("UIDL 1"), "+OK 1 ../../x");
  // The leading blanks of message 4's id are dropped before the id reaches the client.
  EXPECT_EQ(c.Command("UIDL 4"), "+OK 4 spaced");
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  ASSERT_TRUE(WaitSessionsEnded());
  std::string state = hmtest::ReadFile(StatePath(first.port()));
  // Ids with blanks or beyond 70 characters are not remembered.
  ExpectWellFormedState(state, 2);
  // "../../x" is kept as an ordinary id at the head of the state file.
  EXPECT_EQ(state.rfind("../../x ", 0), 0u) << state;
  // The same mailbox behind another port: its state file, with lines the
  // next analysis must not act on.
  FakePop3 second;
  // The second server answers TOP only for messages 2 and 3: messages 1 and 4 must be taken from
  // the copied state lines.
  ASSERT_TRUE(second.Start(FakeScript(listed)
                               .Reply("TOP 2 0", "+OK\r\nSubject: m2\r\n\r\n.\r\n")
                               .Reply("TOP 3 0", "+OK\r\nSubject: m3\r\n\r\n.\r\n")
                               .Reply("QUIT", "+OK bye\r\n")));
  // The appended lines have blanks in the id, a path as the spool field, extra fields, a non-hex
  // spool id, and a 300-character id; none of them may be acted on.
  hmtest::WriteFile(StatePath(second.port()), state + "evil one 00001 1\r\nx ../../x 1\r\ny 00001 1 1 1\r\nz 0000g 1\r\n" +
                                                  std::string(300, 'q') + " 00001 1\r\n");
  Pop3Client d;
  Login(d, second.port());
  EXPECT_EQ(d.Command("QUIT"), "+OK bye");
  ASSERT_TRUE(WaitSessionsEnded());
  EXPECT_EQ(hmtest::ReadFile(dir / "root/state/msg00001.msg"), "Subject: sentinel\r\n\r\n.\r\n");
  EXPECT_EQ(hmtest::ReadFile(dir / "root/x"), "outside");
  // Afterwards root/state holds only spool files and state files.
  for (const std::string& name : hmtest::ListDir(dir / "root/state"))
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(msg[0-9a-f]{5}\.msg|alice@127\.0\.0\.1#\d+\.dat)"))) << name;
}

// With a limit of 1 s and TOP 2 held back 2.2 s, the limit has passed after message 2, so TOP 3 is
// never sent. The client sees the 2 processed messages and a notice as message 3.
TEST_F(Analysis, TimeLimitLeavesTheRestOnTheServer) {
  SetSetting("MaxCollectionTime", 1);
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 40\r\n2 40\r\n3 40\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n")
                               .Reply("TOP 1 0", "+OK\r\nSubject: 1\r\n\r\n.\r\n")
                               .Expect("TOP 2 0")
                               .Delay(2.2)
                               .Send("+OK\r\nSubject: 2\r\n\r\n.\r\n")
                               .Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  Login(c, server.port());
  EXPECT_EQ(c.Command("STAT").substr(0, 6), "+OK 3 ");
  EXPECT_EQ(c.Command("RETR 3").substr(0, 4), "+OK ");
  std::string notice = c.ReadMultiLine();
  EXPECT_NE(notice.find("Subject: Hollowmere Pro collection timeout notification\r\n"), std::string::npos) << notice;
  EXPECT_NE(notice.find("\r\nHollowmere Pro processed 2 of 3. The remaining messages can be collected by\r\n"),
            std::string::npos);
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  ASSERT_TRUE(WaitSessionsEnded());
  std::vector<std::string> got = server.Received();
  EXPECT_EQ(std::count(got.begin(), got.end(), "TOP 3 0"), 0);
  EXPECT_NE(Log().find("Timeout during message collection, only processed 2 messages of 3 waiting"), std::string::npos);
  // The notice's spool file is removed at QUIT, leaving the two spooled messages.
  EXPECT_EQ(StateFiles().size(), 2u);  // the notice's file went at QUIT
}

// The event log lines of the messages spooled so far reach the day file
// while the session waits for the server's next answer: gathered to be
// written together, never held back by a slow server.
TEST_F(Analysis, LinesReachTheLogWhileTheServerIsSlow) {
  // TOP 3 is answered only after 3 s. The log lines of the two earlier messages must appear during
  // that wait, not when the answer comes.
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 40\r\n2 40\r\n3 40\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n")
                               .Reply("TOP 1 0", "+OK\r\nSubject: 1\r\n\r\n.\r\n")
                               .Reply("TOP 2 0", "+OK\r\nSubject: 2\r\n\r\n.\r\n")
                               .Expect("TOP 3 0")
                               .Delay(3.0)
                               .Send("+OK\r\nSubject: 3\r\n\r\n.\r\n")
                               .Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  ASSERT_TRUE(Connect(c));
  ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
  ASSERT_EQ(c.Command("USER alice@127.0.0.1:" + std::to_string(server.port())).substr(0, 3), "+OK");
  // PASS is sent without waiting for its reply, so the test can watch the log while the proxy
  // waits on the server.
  c.Send("PASS secret1\r\n");
  auto asked = [&] {
    std::vector<std::string> got = server.Received();
    return std::find(got.begin(), got.end(), "TOP 3 0") != got.end();
  };
  // Polling lasts at most 1000 × 20 ms = 20 s, until the proxy has asked for message 3.
  for (int n = 0; n < 1000 && !asked(); ++n) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(asked());
  // The server holds its answer 3 s: the lines are there well before.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
  // The 2 s wait is shorter than the server's 3 s delay, so the two lines must be there before the
  // third answer.
  while (Count(Log(), "Spooling message header to file") < 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Count(Log(), "Spooling message header to file"), 2u) << "while the third answer is awaited";
  // The PASS reply comes only after the delayed TOP 3 answer has been handled.
  EXPECT_EQ(c.ReadLine().substr(0, 3), "+OK");
  EXPECT_EQ(Count(Log(), "Spooling message header to file"), 3u);
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  ASSERT_TRUE(WaitSessionsEnded());
}

// STAT counts the server message, the two pending messages and the report, which come in that
// order. The report's text is turned into CR LF lines, with its dot line stuffed to "..dot line".
TEST_F(Analysis, PendingQueueAndCollectionReport) {
  hmtest::WriteFile(dir / "root/pending/msg00a01.msg", "Subject: pending one\r\n\r\nfirst\r\n.\r\n");
  hmtest::WriteFile(dir / "root/pending/msg00a02.msg", "Subject: pending two\r\n\r\nsecond\r\n.\r\n");
  hmtest::WriteFile(dir / "report.txt", "Rejected: spam\n.dot line\nlast\r\n");
  judge->reportPath = dir / "report.txt";
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 40\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n")
                               .Reply("TOP 1 0", "+OK\r\nSubject: 1\r\n\r\n.\r\n")
                               .Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  Login(c, server.port());
  EXPECT_EQ(c.Command("STAT").substr(0, 6), "+OK 4 ");
  EXPECT_TRUE(std::regex_match(c.Command("UIDL 2"), std::regex(R"(\+OK 2 HM[0-9a-f]{8}\d{14})")));
  EXPECT_EQ(c.Command("RETR 2").substr(0, 4), "+OK ");
  EXPECT_EQ(c.ReadMultiLine(), "Subject: pending one\r\n\r\nfirst\r\n.\r\n");
  EXPECT_EQ(c.Command("RETR 4").substr(0, 4), "+OK ");
  std::string report = c.ReadMultiLine();
  EXPECT_TRUE(std::regex_search(report, std::regex(R"(^Message-Id: <[0-9a-f]{8}@[^>]+>\r\nDate: .+\r\nTo: "Local User"\r\nFrom: "Hollowmere"\r\nReply-To: null\r\nSubject: Hollowmere Pro Collection Report\r\n\r\nRejected: spam\r\n\.\.dot line\r\nlast\r\n\.\r\n$)")))
      << report;
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  ASSERT_TRUE(WaitSessionsEnded());
  // Only the pending message the client retrieved leaves the queue.
  EXPECT_EQ(hmtest::ListDir(dir / "root/pending"), std::vector<std::string>{"msg00a02.msg"});
  EXPECT_EQ(StateFiles().size(), 1u);
}

// The report is copied into its message in blocks (64 KB): one of
// several blocks arrives whole and in stored form, a CR LF or a "." line
// cut by a block's end included.
TEST_F(Analysis, CollectionReportOfSeveralBlocksArrivesWhole) {
  // The text is laid out over 64 KB blocks. Resizing to 65535 puts the CR at the last byte of the
  // first block and its LF at the start of the second. Padding to 131072 starts the dot line
  // exactly at the third block, and the last line has no line end.
  std::string text;
  while (text.size() < 65535) text += "From: someone\n";
  text.resize(65535);
  text += "\r\n";  // the CR ends the first block, its LF begins the second
  while (text.size() < 131072) text += "Subject: x\r\n";
  text.resize(131072);
  text += ".dot line at the block's start\n";
  for (int i = 0; text.size() < 300000; ++i) text += "entry " + std::to_string(i) + "\n";
  text += "last line without an end";
  hmtest::WriteFile(dir / "report.txt", text);
  judge->reportPath = dir / "report.txt";
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 40\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n")
                               .Reply("TOP 1 0", "+OK\r\nSubject: 1\r\n\r\n.\r\n")
                               .Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  Login(c, server.port());
  EXPECT_EQ(c.Command("STAT").substr(0, 6), "+OK 2 ");
  EXPECT_EQ(c.Command("RETR 2").substr(0, 4), "+OK ");
  std::string report = c.ReadMultiLine();
  const std::string head = "Subject: Hollowmere Pro Collection Report\r\n\r\n";
  ASSERT_NE(report.find(head), std::string::npos);
  // Everything after the report's header must equal the stored form of the whole text.
  EXPECT_EQ(report.substr(report.find(head) + head.size()), tw::ToStoredForm(text));
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  ASSERT_TRUE(WaitSessionsEnded());
}

// The spool copy of the 6000-byte message outgrows the 4 KB file limit. The message is then
// neither judged nor remembered, and RETR is passed to the server.
TEST_F(Analysis, SpoolWriteFailureLeavesTheMessageToTheServer) {
  const std::string big = "Subject: big\r\nX-Pad: " + std::string(6000, 'p') + "\r\n\r\nbody\r\n";
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 " + std::to_string(big.size()) + "\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n")
                               .Reply("TOP 1 0", "+OK\r\n" + big.substr(0, big.find("body")) + ".\r\n")
                               .Reply("RETR 1", "+OK\r\n" + Wire(big))
                               .Reply("QUIT", "+OK bye\r\n")));
  // Files may not grow beyond 4 KB while the analysis runs.
  auto old = signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  Pop3Client c;
  ASSERT_TRUE(Connect(c));
  ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
  ASSERT_EQ(c.Command("USER alice@127.0.0.1:" + std::to_string(server.port())), "+OK");
  // The limit covers only PASS, when the analysis runs; it is lifted before the test writes any
  // file of its own.
  setrlimit(RLIMIT_FSIZE, &small);
  std::string pass = c.Command("PASS secret1");
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old);
  EXPECT_EQ(pass, "+OK");
  EXPECT_EQ(judge->calls, 0);  // nothing to judge: the copy failed
  // The bare "+OK" is the fake server's own reply, which shows that RETR went through to the
  // server.
  EXPECT_EQ(c.Command("RETR 1"), "+OK");
  EXPECT_EQ(c.ReadMultiLine(), Wire(big));
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  ASSERT_TRUE(WaitSessionsEnded());
  EXPECT_TRUE(StateFiles().empty());
}

// The judge adds "X-Added: yes\r\n", 14 bytes. LIST and STAT report 100 + 14 = 114, while RETR
// keeps the server's "100 octets" line, and the state line records 14 as a fourth field.
TEST_F(Analysis, HeaderLinesAddedByTheFilterCountAndTravel) {
  judge->addHeader = true;
  const std::string head = "Subject: one\r\n\r\n";
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 100\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n")
                               .Reply("TOP 1 0", "+OK\r\n" + head + ".\r\n")
                               .Reply("RETR 1", "+OK 100 octets\r\n" + head + "body line\r\n.\r\n")
                               .Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  Login(c, server.port());
  const int added = static_cast<int>(std::string("X-Added: yes\r\n").size());
  EXPECT_EQ(c.Command("LIST 1"), "+OK 1 " + std::to_string(100 + added));
  EXPECT_EQ(c.Command("STAT"), "+OK 1 " + std::to_string(100 + added));
  EXPECT_EQ(c.Command("RETR 1"), "+OK 100 octets");
  // The added header goes in before the blank line that ends the header.
  EXPECT_EQ(c.ReadMultiLine(), "Subject: one\r\nX-Added: yes\r\n\r\nbody line\r\n.\r\n");
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  ASSERT_TRUE(WaitSessionsEnded());
  std::string state = hmtest::ReadFile(StatePath(server.port()));
  EXPECT_TRUE(std::regex_match(state, std::regex("a [0-9a-f]{5} 1 " + std::to_string(added) + "\r\n"))) << state;
}

// The judge first sees a header-only message with the LIST size of 60. It then asks for the whole
// message, which is fetched before the analysis ends.
TEST_F(Analysis, RuleHasTheWholeMessageDownloaded) {
  judge->download = true;
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 60\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n")
                               .Reply("TOP 1 0", "+OK\r\nSubject: first\r\n\r\n.\r\n")
                               .Reply("RETR 1", "+OK\r\n" + Wire(kMsg1))
                               .Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  Login(c, server.port());
  EXPECT_TRUE(judge->headerOnlyBefore);
  EXPECT_TRUE(judge->downloaded);
  EXPECT_FALSE(judge->headerOnlyAfter);
  EXPECT_EQ(judge->sizeSeen, 60);
  // Served from the spool file: the server is asked nothing more.
  EXPECT_EQ(c.Command("RETR 1"), "+OK " + std::to_string(Wire(kMsg1).size()) + " octets");
  EXPECT_EQ(c.ReadMultiLine(), Wire(kMsg1));
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  ASSERT_TRUE(WaitSessionsEnded());
  // Flag 0 marks a line whose spool file holds the whole message.
  ExpectWellFormedState(hmtest::ReadFile(StatePath(server.port())), 1, "0");
  for (const std::string& name : hmtest::ListDir(dir / "root/state")) EXPECT_EQ(name.find("_whole"), std::string::npos);
}

// A QUIT answered with -ERR leaves the deletion unconfirmed, so both state lines and both spool
// files stay.
TEST_F(Analysis, DeleteNotConfirmedKeepsTheStateLine) {
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 40\r\n2 40\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 a\r\n2 b\r\n.\r\n")
                               .Reply("TOP 1 0", "+OK\r\nSubject: 1\r\n\r\n.\r\n")
                               .Reply("TOP 2 0", "+OK\r\nSubject: 2\r\n\r\n.\r\n")
                               .Reply("DELE 1", "+OK gone\r\n")
                               .Reply("QUIT", "-ERR some deletions failed\r\n")));
  Pop3Client c;
  Login(c, server.port());
  EXPECT_EQ(c.Command("DELE 1"), "+OK gone");
  EXPECT_EQ(c.Command("QUIT"), "-ERR some deletions failed");
  ASSERT_TRUE(WaitSessionsEnded());
  ExpectWellFormedState(hmtest::ReadFile(StatePath(server.port())), 2);
  EXPECT_EQ(StateFiles().size(), 2u);
}

// With a limit of 7 days, the "hm" and "JQ" daily logs older than 7 days are removed. A 7-day-old
// log and a file with another prefix stay, even for a session that never logged in.
TEST_F(Analysis, TidyLogsRemovesDailyLogsOlderThanTheLimit) {
  SetSetting("TidyLogs", 1);
  SetSetting("TidyLogDays", 7);
  auto name = [](const char* prefix, int daysAgo) {
    // Names are built from the local date a whole number of days ago, as yymmdd.
    time_t t = time(nullptr) - daysAgo * 86400L;
    struct tm tm;
    localtime_r(&t, &tm);
    return tw::StrFormatC("%s%02d%02d%02d.log", prefix, tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
  };
  const std::string oldHm = name("hm", 8), oldJq = name("JQ", 9), keptHm = name("hm", 7), other = name("xx", 30);
  for (const std::string& n : {oldHm, oldJq, keptHm, other}) hmtest::WriteFile(dir / ("root/log/" + n), "x\r\n");
  Pop3Client c;
  ASSERT_TRUE(Connect(c));
  ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
  EXPECT_EQ(c.Command("QUIT"), "+OK Session closed.");
  ASSERT_TRUE(WaitSessionsEnded());
  EXPECT_FALSE(fs::exists(dir / ("root/log/" + oldHm)));
  EXPECT_FALSE(fs::exists(dir / ("root/log/" + oldJq)));
  EXPECT_TRUE(fs::exists(dir / ("root/log/" + keptHm)));
  EXPECT_TRUE(fs::exists(dir / ("root/log/" + other)));
}

}  // namespace
