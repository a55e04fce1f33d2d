// The mailbox analysis on its own, with no client: what it asks the
// scripted fake server, in which order and how many at once, what it
// spools, checks and deletes, and how it ends when the server fails it.
#include <gtest/gtest.h>

#include "session_harness.h"
#include "statefile.h"

namespace fs = std::filesystem;
using hmtest::AnalysisDriver;
using hmtest::ContentJudge;
using hmtest::FakePop3;
using hmtest::FakeScript;
using hmtest::Wire;

namespace {

const std::string kMsg1 = "From: a@example.test\r\nSubject: first\r\n\r\nhello\r\n.leading dot\r\n";
const std::string kMsg2 = "From: b@example.test\r\nSubject: REJECT me\r\n\r\nspam\r\n";
const std::string kMsg3 = "From: c@example.test\r\nSubject: third\r\n\r\nbody\r\n";

class MailboxAnalysisTest : public hmtest::SessionHarness {
 protected:
  void SetUp() override {
    hmtest::SessionHarness::SetUp();
    judge = std::make_shared<ContentJudge>();
    options.judge = judge;
  }
  // The analysis of the mailbox behind port, logged in as alice.
  std::unique_ptr<AnalysisDriver> Analyse(int port, bool& analysed) {
    auto driver = std::make_unique<AnalysisDriver>(options);
    EXPECT_TRUE(driver->Login(port));
    analysed = driver->analysis.Run(StatePath(port));
    return driver;
  }
  std::string StatePath(int port) { return dir / ("root/state/alice@127.0.0.1#" + std::to_string(port) + ".dat"); }
  std::vector<std::string> StateFiles() {
    std::vector<std::string> out;
    for (const std::string& n : hmtest::ListDir(dir / "root/state"))
      if (n.rfind("msg", 0) == 0) out.push_back(n);
    return out;
  }
  size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  }
  // Every entry is spooled (header only, or whole) under a unique id a
  // state file remembers.
  void ExpectSpooledAndRemembered(const AnalysisDriver& d, size_t count, bool headerOnly) {
    EXPECT_EQ(d.Spooled(headerOnly), count);
    for (const auto& e : d.entries) EXPECT_TRUE(IsRememberableId(e->uniqueId)) << e->uniqueId;
  }
  std::shared_ptr<ContentJudge> judge;
};

TEST_F(MailboxAnalysisTest, TopRefusedSpoolsWholeMessages) {
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 60\r\n2 50\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 u1\r\n2 u2\r\n.\r\n")
                               .Reply("TOP 1 0", "-ERR no TOP here\r\n")
                               .Reply("RETR 1", "+OK\r\n" + Wire(kMsg1))
                               .Reply("RETR 2", "+OK\r\n" + Wire(kMsg3))
                               .Reply("QUIT", "+OK bye\r\n")));
  bool analysed = false;
  auto d = Analyse(server.port(), analysed);
  ASSERT_TRUE(analysed);
  ASSERT_EQ(d->entries.size(), 2u);
  // Spooled whole, with their sizes; no more server traffic.
  EXPECT_EQ(d->entries[0]->Size(), static_cast<int>(Wire(kMsg1).size()));
  EXPECT_EQ(d->Stored(0), Wire(kMsg1));
  EXPECT_EQ(d->Stored(1), "From: c@example.test\r\nSubject: third\r\n\r\nbody\r\n.\r\n");
  EXPECT_EQ(d->Quit(), "+OK bye");
  EXPECT_EQ(Count(Log(), "TOP command not available, downloading whole of message"), 1u);
  ExpectSpooledAndRemembered(*d, 2, false);
}

TEST_F(MailboxAnalysisTest, ServerDropInTheMiddleOfASpoolFailsTheAnalysis) {
  const std::string pipelining = "+OK\r\nPIPELINING\r\n.\r\n";
  struct Case {
    const char* name;
    std::string capa;  // the answer to CAPA; empty: not known
    std::string list;
    bool whole;        // the judge wants whole messages
    FakeScript steps;
  } cases[] = {
      {"TOP", "", "1 600", false, FakeScript().Reply("TOP 1 0", "+OK\r\nSubject: cut\r\nFrom: x")},
      {"RETR", "", "1 600", false,
       FakeScript().Reply("TOP 1 0", "-ERR no\r\n").Reply("RETR 1", "+OK\r\nSubject: cut\r\n\r\npart of the bo")},
      // Pipelined: the first answer is whole and checked, the second cut;
      // nothing is kept, and the message the check rejected is not
      // deleted (the server saw no QUIT).
      {"pipelined TOP", pipelining, "1 600\r\n2 600\r\n3 600", false,
       FakeScript()
           .Expect("TOP 1 0")
           .Expect("TOP 2 0")
           .Expect("TOP 3 0")
           .Send("+OK\r\nSubject: REJECT me\r\n\r\n.\r\n+OK\r\nSubject: cut\r\nFro")
           .Expect("DELE 1")},
      {"pipelined RETR", pipelining, "1 600\r\n2 600", true,
       FakeScript().Expect("RETR 1").Expect("RETR 2").Send("+OK\r\n" + Wire(kMsg1) + "+OK\r\nSubject: cut\r\n\r\npart")},
      // Checked on the check worker while the next answers arrive: the cut
      // comes while (or after) the rejected first one is checked; the
      // second, whole, may be checked or not. Nothing is kept, nothing
      // deleted.
      {"pipelined RETR, checks under way", pipelining, "1 600\r\n2 600\r\n3 600", true,
       FakeScript()
           .Expect("RETR 1")
           .Expect("RETR 2")
           .Expect("RETR 3")
           .Send("+OK\r\n" + Wire(kMsg2) + "+OK\r\n" + Wire(kMsg3) + "+OK\r\nSubject: cut\r\n\r\npart")},
  };
  for (bool ahead : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (ahead ? ", checks ahead" : ", checks one after the other"));
      options.checkAhead = ahead;
      judge->wantsWhole = k.whole;
      FakePop3 server;
      FakeScript script = FakeScript::LoggedIn();
      if (!k.capa.empty()) script.Reply("CAPA", k.capa);
      ASSERT_TRUE(server.Start(script.Reply("LIST", "+OK\r\n" + k.list + "\r\n.\r\n")
                                   .Reply("UIDL", "+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n.\r\n")
                                   .Then(k.steps)
                                   .Close()));
      {
        bool analysed = true;
        auto d = Analyse(server.port(), analysed);
        EXPECT_FALSE(analysed);
        // The server connection is over: the client's QUIT is the proxy's.
        EXPECT_FALSE(d->upstream.Connected());
      }
      EXPECT_TRUE(StateFiles().empty()) << "a partial spool file was left";
      EXPECT_FALSE(fs::exists(StatePath(server.port())));
    }
  }
}

// A server that announces PIPELINING gets the next requests before the
// answer under way is read, at most kPipelineDepth at once; one that does
// not gets one request at a time. Either way the same messages are
// spooled, checked and deleted.
TEST_F(MailboxAnalysisTest, PipeliningOnlyToServersThatAnnounceIt) {
  const int count = static_cast<int>(kPipelineDepth) + 4;
  std::string list = "+OK\r\n", uidl = "+OK\r\n";
  for (int n = 1; n <= count; ++n) {
    list += std::to_string(n) + " 60\r\n";
    uidl += std::to_string(n) + " u" + std::to_string(n) + "\r\n";
  }
  auto answer = [](int n) {
    return "+OK\r\nSubject: " + std::string(n == 2 ? "REJECT " : "") + std::to_string(n) + "\r\n\r\n.\r\n";
  };
  struct Case {
    const char* name;
    std::string capa;
  } cases[] = {
      {"announced", "+OK Capability list follows\r\nTOP\r\nUSER\r\nPIPELINING\r\nUIDL\r\n.\r\n"},
      {"not announced", "+OK Capability list follows\r\nTOP\r\nUSER\r\nUIDL\r\n.\r\n"},
      {"no CAPA", "-ERR unknown command\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const bool pipelined = k.capa.find("PIPELINING") != std::string::npos;
    FakeScript script = FakeScript::LoggedIn().Reply("CAPA", k.capa).Reply("LIST", list + ".\r\n").Reply("UIDL", uidl + ".\r\n");
    if (pipelined) {
      // The first kPipelineDepth requests come at once, and no more.
      for (int n = 1; n <= static_cast<int>(kPipelineDepth); ++n) script.Expect("TOP " + std::to_string(n) + " 0");
      script.Quiet(0.3);
      for (int n = 1; n <= static_cast<int>(kPipelineDepth); ++n) script.Send(answer(n));
      // Each answer read made room for one more request, in order; the
      // DELE of the rejected message went in its turn.
      const int depth = static_cast<int>(kPipelineDepth);
      script.Reply("TOP " + std::to_string(depth + 1) + " 0", answer(depth + 1)).Reply("DELE 2", "+OK\r\n");
      for (int n = depth + 2; n <= count; ++n) script.Reply("TOP " + std::to_string(n) + " 0", answer(n));
    } else {
      for (int n = 1; n <= count; ++n) {
        script.Expect("TOP " + std::to_string(n) + " 0");
        if (n <= 2) script.Quiet(0.3);  // nothing more before the answer
        script.Send(answer(n));
        if (n == 2) script.Reply("DELE 2", "+OK\r\n");
      }
    }
    FakePop3 server;
    ASSERT_TRUE(server.Start(script.Reply("QUIT", "+OK bye\r\n")));
    int before = judge->calls;
    bool analysed = false;
    auto d = Analyse(server.port(), analysed);
    ASSERT_TRUE(analysed);
    EXPECT_EQ(d->entries.size(), static_cast<size_t>(count - 1));
    // The second entry is message 3: message 2 went.
    EXPECT_EQ(d->Stored(1), "Subject: 3\r\n\r\n.\r\n");
    EXPECT_EQ(d->Quit(), "+OK bye");
    EXPECT_EQ(judge->calls - before, count);
    ExpectSpooledAndRemembered(*d, static_cast<size_t>(count - 1), true);
    ASSERT_TRUE(server.Finished());
    std::vector<std::string> got = server.Received();
    EXPECT_EQ(std::count(got.begin(), got.end(), "DELE 2"), 1);
    EXPECT_EQ(got.back(), "QUIT");
  }
}

// The answers in flight are bounded in bytes too: whole messages of 600 KB
// are asked for one at a time, however deep the pipeline could go.
TEST_F(MailboxAnalysisTest, PipelineKeepsItsByteBound) {
  judge->wantsWhole = true;
  const std::string fill = "abcdefghi\r\n";
  const long long body = 600000 / static_cast<long long>(fill.size()) * static_cast<long long>(fill.size());
  const std::string head = "Subject: big\r\n\r\n";
  const long long listed = static_cast<long long>(head.size()) + body;
  ASSERT_GT(2 * static_cast<uint64_t>(listed), kPipelineBytes);
  FakeScript script = FakeScript::LoggedIn()
                          .Reply("CAPA", "+OK\r\nPIPELINING\r\n.\r\n")
                          .Reply("LIST", "+OK\r\n1 " + std::to_string(listed) + "\r\n2 " + std::to_string(listed) +
                                             "\r\n3 40\r\n.\r\n")
                          .Reply("UIDL", "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n");
  script.Expect("RETR 1").Quiet(0.3).Send("+OK\r\n" + head).Stream(body, fill).Send(".\r\n");
  // The small one fits beside the second big one.
  script.Expect("RETR 2").Expect("RETR 3").Send("+OK\r\n" + head).Stream(body, fill).Send(".\r\n");
  FakePop3 server;
  ASSERT_TRUE(server.Start(script.Send("+OK\r\n" + Wire(kMsg3)).Reply("QUIT", "+OK bye\r\n")));
  bool analysed = false;
  auto d = Analyse(server.port(), analysed);
  ASSERT_TRUE(analysed);
  EXPECT_EQ(d->entries.size(), 3u);
  EXPECT_EQ(d->Quit(), "+OK bye");
  EXPECT_EQ(judge->calls, 3);
  ExpectSpooledAndRemembered(*d, 3, false);
}

// When the rules read the body anyway, each message is fetched whole at
// once into its spool file: no TOP, no second fetch, no file beside it.
TEST_F(MailboxAnalysisTest, RulesThatReadTheBodyGetOneFetch) {
  judge->wantsWhole = true;
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 60\r\n2 50\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 u1\r\n2 u2\r\n.\r\n")
                               .Reply("RETR 1", "+OK\r\n" + Wire(kMsg1))
                               .Reply("RETR 2", "+OK\r\n" + Wire(kMsg3))
                               .Reply("QUIT", "+OK bye\r\n")));
  bool analysed = false;
  auto d = Analyse(server.port(), analysed);
  ASSERT_TRUE(analysed);
  ASSERT_EQ(d->entries.size(), 2u);
  EXPECT_EQ(d->entries[0]->Size(), static_cast<int>(Wire(kMsg1).size()));
  EXPECT_EQ(d->Stored(0), Wire(kMsg1));
  EXPECT_EQ(d->Quit(), "+OK bye");
  EXPECT_EQ(judge->calls, 2);
  EXPECT_EQ(Count(Log(), "Spooling message to file"), 2u);
  ExpectSpooledAndRemembered(*d, 2, false);
  ASSERT_TRUE(server.Finished());
  for (const std::string& line : server.Received()) EXPECT_NE(line.rfind("TOP", 0), 0u) << line;
  for (const std::string& name : hmtest::ListDir(dir / "root/state")) EXPECT_EQ(name.find("_whole"), std::string::npos);
}

// The time limit strikes during a check on the check worker while the
// next ones wait queued behind it: the checks that have begun by the
// analysis's look at the time are processed (at most two more), the rest
// stay on the server untouched, and every check that ran belongs to a
// processed message.
TEST_F(MailboxAnalysisTest, TimeLimitWithChecksQueuedAhead) {
  options.checkAhead = true;
  judge->wantsWhole = true;
  judge->slowFirstMs = 2300;  // the limit counts whole seconds
  std::string list = "+OK\r\n", uidl = "+OK\r\n", answers;
  FakeScript script = FakeScript::LoggedIn().Reply("CAPA", "+OK\r\nPIPELINING\r\n.\r\n");
  for (int n = 1; n <= 5; ++n) {
    list += std::to_string(n) + " 60\r\n";
    uidl += std::to_string(n) + " u" + std::to_string(n) + "\r\n";
    answers += "+OK\r\n" + Wire("Subject: " + std::to_string(n) + "\r\n\r\nbody\r\n");
  }
  script.Reply("LIST", list + ".\r\n").Reply("UIDL", uidl + ".\r\n");
  for (int n = 1; n <= 5; ++n) script.Expect("RETR " + std::to_string(n));
  FakePop3 server;
  ASSERT_TRUE(server.Start(script.Send(answers).Reply("QUIT", "+OK bye\r\n")));
  auto d = std::make_unique<AnalysisDriver>(options);
  ASSERT_TRUE(d->Login(server.port()));
  d->analysis.Configure(1, true);
  ASSERT_TRUE(d->analysis.Run(StatePath(server.port())));
  EXPECT_EQ(d->Quit(), "+OK bye");
  const int checked = judge->calls;
  EXPECT_GE(checked, 1);
  EXPECT_LE(checked, 3) << "at most the two checks queued ahead run past the time";
  // The processed messages and the notice are what the client sees.
  EXPECT_EQ(d->entries.size(), static_cast<size_t>(checked + 1));
  EXPECT_NE(Log().find("Timeout during message collection, only processed " + std::to_string(checked) +
                       " messages of 5 waiting"),
            std::string::npos);
  EXPECT_EQ(d->Spooled(false), static_cast<size_t>(checked));
  ASSERT_TRUE(server.Finished());
  std::vector<std::string> got = server.Received();
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& l) { return l.rfind("DELE", 0) == 0; }), 0);
}

TEST(StateLines, OnlyWellFormedLinesAreRead) {
  struct Case {
    std::string line;
    bool ok;
    bool headerOnly;
    int added;
    bool archived = false;
  } cases[] = {
      {"abc 0a1b2 1", true, true, 0},
      {"abc 0a1b2 0\r", true, false, 0},
      {"abc 0a1b2", true, true, 0},  // no third field: header only, the safe reading
      {"abc 0a1b2 1 14", true, true, 14},
      {"abc 0A1B2 1", false, false, 0},
      {"abc ../x1 1", false, false, 0},
      {"abc 0a1b2 2", false, false, 0},
      {"a b 0a1b2 1 1", false, false, 0},
      {"abc  0a1b2 1", false, false, 0},
      {"abc 0a1b2 1 x", false, false, 0},
      {"", false, false, 0},
      {std::string(71, 'u') + " 0a1b2 1", false, false, 0},
      // A message with a copy in the archive (and no spool file).
      {"abc archived", true, true, 0, true},
      {"abc archived\r", true, true, 0, true},
      {"abc archived 1", false, false, 0},
      {"abc Archived", false, false, 0},
      {std::string(71, 'u') + " archived", false, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    StateLine s;
    ASSERT_EQ(ParseStateLine(k.line, s), k.ok);
    if (!k.ok) continue;
    EXPECT_EQ(s.headerOnly, k.headerOnly);
    EXPECT_EQ(s.headerAdded, k.added);
    EXPECT_EQ(s.archived, k.archived);
    EXPECT_EQ(s.spoolId.empty(), k.archived);
  }
  EXPECT_EQ(FormatArchivedLine("abc"), "abc archived\r\n");
}

}  // namespace
