// A session that judges with the real filter: a rejected message is
// deleted on the server during the analysis, and its archive copy is in
// the day file, flushed, before QUIT goes to the server. When the copies
// cannot be saved the server is told to keep every message (RSET) and the
// client gets "-ERR"; a session without QUIT leaves the day files as they
// were and no temporary file behind; a dead session's copies are dropped
// when the next session starts (the server kept those messages), and a
// message archived by a collection whose QUIT was not answered is not
// archived again. A collection whose checks run on the
// check worker ends as one whose checks run one after the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include "checkworker.h"
#include "engineprocess.h"
#include "filterconfig.h"
#include "filterjudge.h"
#include "registry.h"
#include "session_harness.h"
#include "signaturefiles.h"
#include "twsystem.h"

namespace fs = std::filesystem;
using hmtest::FakePop3;
using hmtest::FakeScript;
using hmtest::Pop3Client;

namespace {

const std::string kGood = "From: a@example.test\r\nSubject: hello\r\n\r\nfine\r\n";
const std::string kSpam = "From: b@example.test\r\nSubject: REJECT me\r\n\r\nspam body\r\n";

class FilterSession : public hmtest::SessionHarness {
 protected:
  void SetUp() override {
    hmtest::SessionHarness::SetUp();
    fs::create_directories(dir / "root/rules");
    hmtest::WriteFile(dir / "root/rules/junksift.inc", "");
    hmtest::WriteFile(dir / "root/rules/user.jqr", "");
    hmtest::WriteFile(dir / "root/rules/system.jqr",
                      "#rule \"Reject\" 90\r\n"
                      "if \"REJECT\" in HeaderFieldValue(\"Subject\") then IsSpam()\r\n"
                      "#endrule\r\n");
    for (int n = 1; n <= 5; ++n) {
      SetSetting(("Subject" + std::to_string(n)).c_str(), 0);
      SetSetting(("CollectionEmail" + std::to_string(n)).c_str(), 0);
      SetSetting(("Archive" + std::to_string(n)).c_str(), n == 5);
    }
    SetSetting("AllowThrough5", 0);
    StartFilterEngine();
    LoadFilterConfiguration();
    archive = RatingBands[4].archivePath;
    today = DayFileName(time(nullptr), ".txt");
    hmtest::WriteFile(archive + today, "earlier\r\n.\r\n");
    options.judge = std::make_shared<FilterJudge>();
  }
  void TearDown() override {
    options.judge.reset();
    hmtest::SessionHarness::TearDown();
    ReleaseFilterConfiguration();
    StopFilterEngine();
  }
  void Login(Pop3Client& c, int port) {
    ASSERT_TRUE(Connect(c));
    ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
    ASSERT_EQ(c.Command("USER alice@127.0.0.1:" + std::to_string(port)).substr(0, 3), "+OK");
    ASSERT_EQ(c.Command("PASS secret1").substr(0, 3), "+OK");
  }
  std::vector<std::string> ArchiveFiles() { return hmtest::ListDir(archive); }

  std::string archive;
  std::string today;
};

TEST_F(FilterSession, ConfirmedQuitKeepsTheCopyOfTheDeletedMessage) {
  hmtest::DovecotServer dovecot;
  dovecot.AddMessage("1000000001.M1P1.test", kGood);
  dovecot.AddMessage("1000000002.M2P1.test", kSpam);
  ASSERT_TRUE(dovecot.Start());
  {
    Pop3Client c;
    Login(c, dovecot.port());
    EXPECT_EQ(c.Command("STAT"), "+OK 1 " + std::to_string(kGood.size()));
    EXPECT_EQ(c.Command("QUIT").substr(0, 15), "+OK Logging out");
  }
  ASSERT_TRUE(WaitSessionsEnded());
  EXPECT_EQ(dovecot.MessageCount(), 1u);
  EXPECT_EQ(hmtest::ReadFile(archive + today), "earlier\r\n.\r\n" + kSpam + ".\r\n");
  EXPECT_EQ(ArchiveFiles(), std::vector<std::string>{today});
}

TEST_F(FilterSession, NoQuitLeavesTheArchiveAndTheServerAsTheyWere) {
  hmtest::DovecotServer dovecot;
  dovecot.AddMessage("1000000002.M2P1.test", kSpam);
  ASSERT_TRUE(dovecot.Start());
  {
    Pop3Client c;
    Login(c, dovecot.port());
    EXPECT_EQ(c.Command("STAT"), "+OK 0 0");
    // The client goes away without QUIT.
  }
  ASSERT_TRUE(WaitSessionsEnded());
  EXPECT_EQ(dovecot.MessageCount(), 1u);
  EXPECT_EQ(hmtest::ReadFile(archive + today), "earlier\r\n.\r\n");
  EXPECT_EQ(ArchiveFiles(), std::vector<std::string>{today});
}

const std::string kNotSaved = "-ERR Unable to save the archive copies, no message was deleted on the server";

// Two rejected messages; the rest of the exchange is the row's.
FakeScript TwoRejected() {
  std::string spam2 = "From: c@example.test\r\nSubject: REJECT too\r\n\r\nmore spam\r\n";
  auto header = [](const std::string& text) { return text.substr(0, text.find("\r\n\r\n") + 4); };
  return FakeScript::LoggedIn()
      .Reply("LIST", "+OK\r\n1 " + std::to_string(kSpam.size()) + "\r\n2 " + std::to_string(spam2.size()) +
                         "\r\n.\r\n")
      .Reply("UIDL", "+OK\r\n1 a\r\n2 b\r\n.\r\n")
      .Reply("TOP 1 0", "+OK\r\n" + header(kSpam) + ".\r\n")
      .Reply("RETR 1", "+OK\r\n" + kSpam + ".\r\n")
      .Reply("DELE 1", "+OK\r\n")
      .Reply("TOP 2 0", "+OK\r\n" + header(spam2) + ".\r\n")
      .Reply("RETR 2", "+OK\r\n" + spam2 + ".\r\n")
      .Reply("DELE 2", "+OK\r\n");
}

// What QUIT does to the archive and the server, whatever the server says.
TEST_F(FilterSession, QuitOutcomes) {
  const std::string spam2 = "From: c@example.test\r\nSubject: REJECT too\r\n\r\nmore spam\r\n";
  const std::string bothCopies = "earlier\r\n.\r\n" + kSpam + ".\r\n" + spam2 + ".\r\n";
  struct Row {
    const char* what;
    bool dayFileIsFolder;  // the copies cannot be saved
    FakeScript end;        // the exchange after the analysis
    std::string reply;     // the client's answer to QUIT (its start)
    std::vector<std::string> lastCommands;  // what the server received last
    std::string dayFile;   // the day file afterwards ("" when a folder)
  } rows[] = {
      {"confirmed", false, FakeScript().Reply("QUIT", "+OK bye\r\n"), "+OK bye", {"DELE 2", "QUIT"}, bothCopies},
      // The copies were saved before QUIT went out: a server that refuses
      // it leaves a duplicate at worst, never a loss.
      {"refused", false, FakeScript().Reply("QUIT", "-ERR not now\r\n"), "-ERR not now", {"DELE 2", "QUIT"},
       bothCopies},
      // The server committed the deletions and its reply never came.
      {"reply lost", false, FakeScript().Expect("QUIT").Close(), "-ERR Server connection lost", {"DELE 2", "QUIT"},
       bothCopies},
      {"not saved: RSET, then QUIT", true,
       FakeScript().Reply("RSET", "+OK\r\n").Reply("QUIT", "+OK bye\r\n"), kNotSaved, {"DELE 2", "RSET", "QUIT"},
       ""},
      // Without RSET a QUIT would commit the deletions: the session closes
      // the connection instead.
      {"not saved: RSET refused, no QUIT", true, FakeScript().Reply("RSET", "-ERR no\r\n"), kNotSaved,
       {"DELE 2", "RSET"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(archive);
    fs::create_directories(archive);
    if (row.dayFileIsFolder)
      fs::create_directories(archive + today);
    else
      hmtest::WriteFile(archive + today, "earlier\r\n.\r\n");
    options.judge = std::make_shared<FilterJudge>();
    FakePop3 server;
    ASSERT_TRUE(server.Start(TwoRejected().Then(row.end)));
    {
      Pop3Client c;
      Login(c, server.port());
      EXPECT_EQ(c.Command("STAT"), "+OK 0 0");
      EXPECT_EQ(c.Command("QUIT").substr(0, row.reply.size()), row.reply);
    }
    ASSERT_TRUE(WaitSessionsEnded());
    ASSERT_TRUE(server.Finished());
    std::vector<std::string> received = server.Received();
    ASSERT_GE(received.size(), row.lastCommands.size());
    EXPECT_EQ(std::vector<std::string>(received.end() - static_cast<long>(row.lastCommands.size()), received.end()),
              row.lastCommands);
    if (!row.dayFile.empty()) {
      EXPECT_EQ(hmtest::ReadFile(archive + today), row.dayFile);
    }
    // No temporary file is left behind in any case.
    EXPECT_EQ(ArchiveFiles(), std::vector<std::string>{today});
    options.judge.reset();
  }
}

TEST_F(FilterSession, CopiesThatCannotBeSavedLeaveEveryMessageOnTheServer) {
  hmtest::DovecotServer dovecot;
  dovecot.AddMessage("1000000001.M1P1.test", kGood);
  dovecot.AddMessage("1000000002.M2P1.test", kSpam);
  ASSERT_TRUE(dovecot.Start());
  // A folder where the day file should be: it cannot be appended to.
  fs::remove(archive + today);
  fs::create_directories(archive + today);
  {
    Pop3Client c;
    Login(c, dovecot.port());
    EXPECT_EQ(c.Command("STAT"), "+OK 1 " + std::to_string(kGood.size()));
    // The client's own deletion is undone too.
    EXPECT_EQ(c.Command("DELE 1").substr(0, 3), "+OK");
    EXPECT_EQ(c.Command("QUIT"), kNotSaved);
  }
  ASSERT_TRUE(WaitSessionsEnded());
  EXPECT_EQ(dovecot.MessageCount(), 2u);
  EXPECT_EQ(ArchiveFiles(), std::vector<std::string>{today});
  EXPECT_NE(Log().find("Unable to merge archive!"), std::string::npos);
}

// A session that died left its copies in a temporary file: its QUIT never
// went to the server, which keeps those messages for the next collection
// to archive. Merged, they were in the archive twice.
TEST_F(FilterSession, DeadSessionsCopiesAreDroppedWhenTheNextStarts) {
  const std::string leftover = archive + DayFileName(time(nullptr), ".tmp");
  // A whole copy, then one the crash cut short.
  hmtest::WriteFile(leftover, kSpam + ".\r\n" + "From: d@example.test\r\nSubject: cut");
  options.judge = std::make_shared<FilterJudge>();
  EXPECT_EQ(hmtest::ReadFile(archive + today), "earlier\r\n.\r\n");
  EXPECT_EQ(ArchiveFiles(), std::vector<std::string>{today});
  EXPECT_NE(Log().find("bytes of archive copies left in " + leftover + ": the server keeps their messages"),
            std::string::npos);
}

// The server never answered QUIT (it may not have taken it): the next
// collection sees the messages the first one archived and deleted again.
// It deletes them again without a second copy (or a RETR for one): the
// mailbox state written before QUIT names them. The state file of an
// older collection, without such lines, reads as before.
TEST_F(FilterSession, AQuitNotAnsweredArchivesEachMessageOnce) {
  const std::string spam2 = "From: c@example.test\r\nSubject: REJECT too\r\n\r\nmore spam\r\n";
  const std::string bothCopies = "earlier\r\n.\r\n" + kSpam + ".\r\n" + spam2 + ".\r\n";
  auto header = [](const std::string& text) { return text.substr(0, text.find("\r\n\r\n") + 4); };
  auto statePath = [&](int port) { return dir / ("root/state/alice@127.0.0.1#" + std::to_string(port) + ".dat"); };
  struct Row {
    const char* what;
    FakeScript end;                  // the second collection's QUIT
    std::string reply;               // the client's answer to it
  } rows[] = {
      {"the second QUIT answered", FakeScript().Reply("QUIT", "+OK bye\r\n"), "+OK bye"},
      {"the second QUIT not answered either", FakeScript().Expect("QUIT").Close(), "-ERR Server connection lost"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    hmtest::WriteFile(archive + today, "earlier\r\n.\r\n");
    options.judge = std::make_shared<FilterJudge>();
    FakePop3 first;
    ASSERT_TRUE(first.Start(TwoRejected().Then(FakeScript().Expect("QUIT").Close())));
    {
      Pop3Client c;
      Login(c, first.port());
      EXPECT_EQ(c.Command("STAT"), "+OK 0 0");
      EXPECT_EQ(c.Command("QUIT").substr(0, 27), "-ERR Server connection lost");
    }
    ASSERT_TRUE(WaitSessionsEnded());
    EXPECT_EQ(hmtest::ReadFile(archive + today), bothCopies);
    EXPECT_EQ(hmtest::ReadFile(statePath(first.port())), "a archived\r\nb archived\r\n");

    // The same mailbox again (its state under the second server's port).
    options.judge = std::make_shared<FilterJudge>();
    FakePop3 second;
    ASSERT_TRUE(second.Start(FakeScript::LoggedIn()
                                 .Reply("LIST", "+OK\r\n1 " + std::to_string(kSpam.size()) + "\r\n2 " +
                                                    std::to_string(spam2.size()) + "\r\n.\r\n")
                                 .Reply("UIDL", "+OK\r\n1 a\r\n2 b\r\n.\r\n")
                                 .Reply("TOP 1 0", "+OK\r\n" + header(kSpam) + ".\r\n")
                                 .Reply("DELE 1", "+OK\r\n")
                                 .Reply("TOP 2 0", "+OK\r\n" + header(spam2) + ".\r\n")
                                 .Reply("DELE 2", "+OK\r\n")
                                 .Then(row.end)));
    fs::rename(statePath(first.port()), statePath(second.port()));
    {
      Pop3Client c;
      Login(c, second.port());
      EXPECT_EQ(c.Command("STAT"), "+OK 0 0");
      EXPECT_EQ(c.Command("QUIT").substr(0, row.reply.size()), row.reply);
    }
    ASSERT_TRUE(WaitSessionsEnded());
    ASSERT_TRUE(second.Finished());
    const std::vector<std::string> received = second.Received();
    EXPECT_EQ(std::count(received.begin(), received.end(), "DELE 2"), 1);
    EXPECT_EQ(hmtest::ReadFile(archive + today), bothCopies);
    EXPECT_EQ(ArchiveFiles(), std::vector<std::string>{today});
    EXPECT_NE(Log().find("is in the archive already, not archived again"), std::string::npos);
    // Still named: the server may not have taken this QUIT either.
    EXPECT_EQ(hmtest::ReadFile(statePath(second.port())), "a archived\r\nb archived\r\n");
    fs::remove(statePath(second.port()));
    options.judge.reset();
  }
}

// The judge asks for the whole message at once when a rule reads the body
// and the message is not over "MaxSpamSize" (its check then runs no rule).
TEST_F(FilterSession, WholeMessageWantedWhenTheRulesReadTheBody) {
  options.judge.reset();
  struct Case {
    const char* rule;
    int listed;
    bool whole;
  } cases[] = {
      {"if WildcardMatchBody(\"*x*\") then IsSpam()", 1000, true},
      {"if WildcardMatchBody(\"*x*\") then IsSpam()", 30 * 1024, true},
      {"if WildcardMatchBody(\"*x*\") then IsSpam()", 30 * 1024 + 1, false},
      {"if \"x\" in HeaderFieldValue(\"Subject\") then IsSpam()", 1000, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.rule) + " " + std::to_string(k.listed));
    hmtest::WriteFile(dir / "root/rules/system.jqr", std::string("#rule \"R\"\r\n") + k.rule + "\r\n#endrule\r\n");
    LoadFilterConfiguration();
    FilterJudge judge;
    EXPECT_EQ(judge.WantsWholeMessage(k.listed), k.whole);
  }
}

// A server that answers TOP but refuses RETR: the message stays header
// only, so the band that archives and deletes neither archives nor deletes
// it, and one check asks for the whole message once, however many rules
// read the body (the rules read it, so the whole message is asked for
// first, and its header after the refusal).
TEST_F(FilterSession, RefusedDownloadIsAskedOnceAndNothingIsDeleted) {
  options.judge.reset();
  std::string bodyRules;
  for (int n = 1; n <= 3; ++n)
    bodyRules += "#rule \"Body" + std::to_string(n) + "\" 10\r\n"
                 "if WildcardMatchBody(\"*never there*\") then IsSpam()\r\n"
                 "#endrule\r\n";
  hmtest::WriteFile(dir / "root/rules/system.jqr", bodyRules +
                                                       "#rule \"Reject\" 90\r\n"
                                                       "if \"REJECT\" in HeaderFieldValue(\"Subject\") then IsSpam()\r\n"
                                                       "#endrule\r\n");
  LoadFilterConfiguration();
  options.judge = std::make_shared<FilterJudge>();
  std::string header = "From: b@example.test\r\nSubject: REJECT me\r\n\r\n";
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 " + std::to_string(kSpam.size()) + "\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n")
                               .Reply("RETR 1", "-ERR not today\r\n")
                               .Reply("TOP 1 0", "+OK\r\n" + header + ".\r\n")
                               .Reply("QUIT", "+OK bye\r\n")));
  {
    Pop3Client c;
    Login(c, server.port());
    EXPECT_EQ(c.Command("STAT").substr(0, 6), "+OK 1 ");
    EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  }
  ASSERT_TRUE(WaitSessionsEnded());
  ASSERT_TRUE(server.Finished());
  std::vector<std::string> received = server.Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), "RETR 1"), 1);
  EXPECT_EQ(std::count(received.begin(), received.end(), "DELE 1"), 0);
  EXPECT_EQ(received.back(), "QUIT");
  EXPECT_EQ(hmtest::ReadFile(archive + today), "earlier\r\n.\r\n");
  EXPECT_EQ(ArchiveFiles(), std::vector<std::string>{today});
  std::string log = Log();
  EXPECT_NE(log.find("is still header only, not archived"), std::string::npos);
  EXPECT_NE(log.find("not archived, so not deleted"), std::string::npos);
}

// Every message a session announces ahead of the check under way (the
// answers read ahead, the checks queued) can wait for its prescan: none
// is left to the check worker's own scan.
static_assert(kScanAheadWaiting >= kReadAheadAnswers + kChecksQueued);

// A mixed mailbox (kept, rejected and archived, rewritten, reported,
// infected or with clean attachments, and messages too large for the
// rules, fetched by TOP and checked on the session's thread between the
// others) collected twice from the same
// A judge whose check worker runs at most `lanes` checks at once.
class LaneCountJudge : public FilterJudge {
 public:
  explicit LaneCountJudge(int lanes) : m_lanes(lanes) {}
  int Lanes() override { return std::min(m_lanes, FilterJudge::Lanes()); }

 private:
  int m_lanes;
};

// messages: with the whole-fetched messages checked on the check worker
// while the next answers arrive (and prescanned for viruses), on two lanes
// and on one, and one after the other on the session's thread. The client
// gets the same, the server deletes the same, the spool files, the state
// file, the archive and the event log (at the shipped "Logging"; times,
// thread ids, spool numbers and unique ids aside) are the same.
TEST_F(FilterSession, ChecksAheadEndAsChecksOneAfterTheOther) {
  options.judge.reset();
  hmtest::WriteFile(dir / "root/rules/system.jqr",
                    "#rule \"Reject\" 90\r\n"
                    "if \"REJECT\" in HeaderFieldValue(\"Subject\") then IsSpam()\r\n"
                    "#endrule\r\n"
                    "#rule \"Marked\" 30\r\n"
                    "if WildcardMatchBody(\"*MARKED*\") then IsSpam()\r\n"
                    "#endrule\r\n"
                    "#rule \"Virus\" 100\r\n"
                    "if IsInfected() then IsSpam()\r\n"
                    "#endrule\r\n");
  {
    CRegistry key;
    ASSERT_TRUE(key.CreateKey(regUser, "hmpro", "/antivirus", true));
    key.SetValue("VirusEngine", 0);
    key.CloseKey();
  }
  for (int n = 1; n <= 5; ++n) {
    SetSetting(("Subject" + std::to_string(n)).c_str(), n >= 3);
    SetSetting(("CollectionEmail" + std::to_string(n)).c_str(), n >= 2);
  }
  LoadFilterConfiguration();
  CEventLog::SetLogging(LogMaskForSetting(1));
  const std::string large(40 * 1024, 'x');
  std::vector<std::string> messages;
  for (int n = 0; n < 40; ++n) {
    std::string subject = n % 5 == 1 ? "REJECT " : n % 7 == 2 ? "odd " : "note ";
    std::string body = n % 3 == 0 ? "MARKED body\r\n" : "plain body\r\n";
    if (n % 9 == 4) body += large + "\r\n";
    std::string header = "From: s" + std::to_string(n) + "@example.test\r\nSubject: " + subject + std::to_string(n) + "\r\n";
    if (n % 4 == 3) {
      // An attachment: the test file every fourth time, else harmless.
      const std::string file = n % 8 == 3 ? EicarTestFile() : "harmless " + std::to_string(n);
      header += "Content-Type: multipart/mixed; boundary=\"sep\"\r\n";
      body = "--sep\r\nContent-Type: text/plain\r\n\r\n" + body + "--sep\r\n"
             "Content-Type: application/octet-stream; name=\"file.com\"\r\n\r\n" + file + "\r\n--sep--\r\n";
    }
    messages.push_back(header + "\r\n" + body);
  }

  struct Outcome {
    std::string client, state, archive, log;
    std::vector<std::string> spools, left;
    unsigned prescans = 0;
    bool secondLane = false;
    std::vector<std::string> scans;  // the subjects of the messages scanned, in turn
    std::string layout;              // the threads the summary line names
  };
  auto collect = [&](bool ahead, int lanes) {
    Outcome out;
    const size_t logStart = Log().size();
    options.checkAhead = ahead;
    options.checkLanes = lanes;
    auto judge = std::make_shared<LaneCountJudge>(lanes);
    // The judge's own hook, and a note of which message is scanned.
    judge->GetFilter().SetBeforeScan([&out, scanAhead = &judge->GetScanAhead()](const char* spoolPath) {
      const std::string text = hmtest::ReadFile(spoolPath);
      const size_t at = text.find("Subject: ");
      out.scans.push_back(at == std::string::npos ? "" : text.substr(at, text.find('\r', at) - at));
      scanAhead->Drop(spoolPath);
    });
    options.judge = judge;
    hmtest::DovecotServer dovecot;
    for (size_t n = 0; n < messages.size(); ++n)
      dovecot.AddMessage(std::to_string(1000000000 + n) + ".M" + std::to_string(n) + "P1.test", messages[n]);
    EXPECT_TRUE(dovecot.Start());
    {
      Pop3Client c(30000);
      Login(c, dovecot.port());
      std::string stat = c.Command("STAT");
      out.client = stat + "\n" + c.Command("LIST") + "\n";
      out.client += c.ReadMultiLine();
      const int count = std::stoi(stat.substr(4));
      for (int n = 1; n <= count; ++n) {
        out.client += c.Command("RETR " + std::to_string(n)) + "\n";
        // A report message's number and date are its own.
        out.client += std::regex_replace(c.ReadMultiLine(), std::regex("Message-Id: <[0-9a-f]+@|Date: [^\r]*"), "");
      }
      EXPECT_EQ(c.Command("QUIT").substr(0, 3), "+OK");
    }
    EXPECT_TRUE(WaitSessionsEnded());
    options.judge.reset();
    out.prescans = judge->GetScanAhead().Prescanned();
    out.secondLane = judge->SecondLaneChecked();
    judge.reset();
    for (const std::string& name : hmtest::ListDir(dovecot.dir() + "/mail/alice/cur"))
      out.left.push_back(name.substr(0, name.find(':')));
    for (const std::string& name : hmtest::ListDir(dovecot.dir() + "/mail/alice/new")) out.left.push_back(name);
    std::sort(out.left.begin(), out.left.end());
    // "<id> <spool> <flag>": ids and spool numbers by their order.
    std::string statePath = dir / ("root/state/alice@127.0.0.1#" + std::to_string(dovecot.port()) + ".dat");
    std::stringstream lines(hmtest::ReadFile(statePath));
    int k = 0;
    for (std::string line; std::getline(lines, line); ++k) {
      std::stringstream fields(line);
      std::string id, spool, flag;
      fields >> id >> spool >> flag;
      out.state += std::to_string(k) + " " + flag + "\n";
      out.spools.push_back(hmtest::ReadFile(dir / ("root/state/msg" + spool + ".msg")));
    }
    out.archive = hmtest::ReadFile(archive + today);
    // Times, thread ids, spool numbers and the server's port by their order.
    std::map<std::string, std::string> seen;
    auto named = [&seen](const std::string& kind, const std::string& what) {
      auto it = seen.emplace(kind + what, kind + std::to_string(seen.size())).first;
      return it->second;
    };
    std::stringstream log(Log().substr(logStart));
    const std::regex prefix(R"(^(\S+ +. )\d\d:\d\d:\d\d ([0-9a-f]{8}) (.*)$)");
    const std::regex spool("msg[0-9a-f]{5}"), port(std::to_string(dovecot.port()));
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::smatch m;
      if (!std::regex_match(line, m, prefix)) {
        out.log += line + "\n";
        continue;
      }
      std::string text = std::regex_replace(m[3].str(), port, "PORT");
      std::string done;
      std::smatch s;
      while (std::regex_search(text, s, spool)) {
        done += s.prefix().str() + named("msg", s.str());
        text = s.suffix().str();
      }
      out.log += m[1].str() + named("thread", m[2].str()) + " " + done + text + "\n";
    }
    // The summary names the threads the collection ran on; the rest of
    // its line is the same.
    std::smatch summary;
    const std::regex layout("(Mailbox analysis ended: [0-9]+ messages listed, [0-9]+ new, )([^\n]*)");
    if (std::regex_search(out.log, summary, layout)) {
      out.layout = summary[2].str();
      out.log = summary.prefix().str() + summary[1].str() + "(layout)" + summary.suffix().str();
    }
    // The next collection starts afresh.
    for (const std::string& name : hmtest::ListDir(dir / "root/state")) fs::remove(dir / ("root/state/" + name));
    hmtest::WriteFile(archive + today, "earlier\r\n.\r\n");
    return out;
  };
  // The engine's scanner process is started before the collections, as
  // the program's start-up does: its lines belong to none of them.
  std::string error;
  ASSERT_TRUE(EngineProcess::ForFolder(DefaultSignatureFolder())->Ready(error)) << error;
  Outcome serial = collect(false, 1);
  EXPECT_EQ(serial.prescans, 0u);
  EXPECT_FALSE(serial.secondLane);
  EXPECT_EQ(serial.layout, "checks on the session's thread, prescans off");
  for (int lanes : {1, 2}) {
    SCOPED_TRACE(lanes);
    Outcome ahead = collect(true, lanes);
    EXPECT_EQ(ahead.client, serial.client);
    EXPECT_EQ(ahead.left, serial.left);
    EXPECT_EQ(ahead.state, serial.state);
    EXPECT_EQ(ahead.spools, serial.spools);
    EXPECT_EQ(ahead.archive, serial.archive);
    EXPECT_EQ(ahead.log, serial.log);
    EXPECT_EQ(ahead.scans, serial.scans);
    EXPECT_GT(ahead.prescans, 0u);
    EXPECT_EQ(ahead.secondLane, lanes == 2);
    EXPECT_EQ(ahead.layout, lanes == 2 ? "2 check lanes, prescans on" : "1 check lane, prescans on");
  }
  EXPECT_NE(serial.log.find("Rule 'Virus' detected spam"), std::string::npos) << serial.log;
  // The mailbox is as mixed as it means to be.
  EXPECT_LT(serial.left.size(), messages.size());
  EXPECT_GT(serial.scans.size(), 10u);
  EXPECT_NE(serial.archive, "earlier\r\n.\r\n");
  EXPECT_NE(serial.log.find("Large message, skipping scanning phase"), std::string::npos);
  EXPECT_NE(serial.log.find("Spooling message header to file"), std::string::npos);
  EXPECT_NE(serial.client.find("Hollowmere Pro Collection Report"), std::string::npos);
  EXPECT_NE(serial.log.find("Rule 'Marked' detected spam"), std::string::npos);
}

// A rule that opens files has the checks run one at a time: what one
// check's rules write, the next one's may read.
TEST_F(FilterSession, RulesThatOpenFilesCheckOnOneLane) {
  const std::pair<std::string, int> cases[] = {
      {"if \"REJECT\" in HeaderFieldValue(\"Subject\") then IsSpam()", kCheckLanes},
      {"h% = FileOpen(\"seen.txt\", \"a\", 64)\r\nif h% > 0 then FileClose(h%)", 1},
      {"// fileclose is named here only\r\nIsOK()", 1},
  };
  for (const auto& [script, lanes] : cases) {
    SCOPED_TRACE(script);
    options.judge.reset();
    hmtest::WriteFile(dir / "root/rules/system.jqr", "#rule \"One\" 90\r\n" + script + "\r\n#endrule\r\n");
    LoadFilterConfiguration();
    ASSERT_EQ(RuleScripts.size(), 1u);
    EXPECT_EQ(FilterJudge().Lanes(), lanes);
  }
}

}  // namespace
