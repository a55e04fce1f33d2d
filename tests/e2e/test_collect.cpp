// Real mail (the public SpamAssassin corpus and the ClamAV test mail) in a
// private Dovecot, collected through "hmpro -headless" as a real process by
// Python's poplib, curl, fetchmail and getmail6. Skipped without the corpus
// (scripts/fetch-corpus.sh).
#include <gtest/gtest.h>

#include "corpus.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "headless_proxy.h"
#include "pop3_fixtures.h"

namespace fs = std::filesystem;
using hmtest::Pop3Client;

namespace {

using hmtest::CorpusFolder;
using hmtest::ToMailText;

constexpr size_t kCorpusMessages = 300;

std::string ToLf(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// fetchmail's own Received field (three lines), which it puts below any
// Return-Path and Delivered-To fields.
std::string WithoutFetchmailLine(std::string text) {
  size_t at = text.find("Received: from 127.0.0.1 [127.0.0.1]\n");
  if (at == std::string::npos) return text;
  size_t end = at;
  for (int i = 0; i < 3 && end != std::string::npos; ++i) end = text.find('\n', end) + 1;
  return text.erase(at, end - at);
}

class CollectE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string corpus = CorpusFolder();
    HM_REQUIRE(fs::exists(corpus + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
    std::vector<std::string> files;
    for (const char* group : {"easy-ham-1", "spam-1", "hard-ham-1"})
      for (auto& e : fs::directory_iterator(corpus + "/" + group))
        if (e.path().extension() == ".txt") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (size_t i = 0; i < files.size() && originals.size() < kCorpusMessages; i += 5) {
      std::string text;
      if (ToMailText(hmtest::ReadFile(files[i]), text)) originals.push_back(text);
    }
    std::string clam;
    if (fs::exists("/usr/share/clamav-testfiles/clam.mail") &&
        ToMailText(hmtest::ReadFile("/usr/share/clamav-testfiles/clam.mail"), clam))
      originals.push_back(clam);
    for (size_t i = 0; i < originals.size(); ++i)
      dovecot.AddMessage(std::to_string(1000000000 + i) + ".M" + std::to_string(i) + "P1.test", originals[i]);
    ASSERT_TRUE(dovecot.Start());

    // The transport is under test here: the filter judges every message but
    // neither rewrites a subject, archives (which fetches the whole message)
    // nor adds a report message.
    for (int n = 1; n <= 5; ++n)
      for (std::string what : {"Subject", "Archive", "CollectionEmail"})
        ASSERT_TRUE(proxy.Set(what + std::to_string(n), "0"));
    // Protocol traces on (the other lines of the log too).
    ASSERT_TRUE(proxy.Set("Logging", "0"));
    ASSERT_TRUE(proxy.Start()) << proxy.Log();
    port = proxy.port();
  }

  void TearDown() override {
    if (!proxy.running()) return;
    EXPECT_EQ(proxy.Stop(), 0);
    std::string log = Log();
    EXPECT_EQ(log.find("secret1"), std::string::npos) << "a password reached the log";
    EXPECT_EQ(log.find("Unable to accept"), std::string::npos) << "the stop is no failure";
  }

  int Run(const std::string& program, std::vector<std::string> args, const std::string& out = {}) {
    return proxy.Run(program, std::move(args), out);
  }

  std::string Root() { return proxy.Root(); }
  std::string Log() { return proxy.Log(); }
  // The fetches of the analyses into spool files (the header, or the whole
  // message when the rules read the body): one per message analysed.
  size_t FetchCount() {
    std::string log = Log();
    size_t n = 0;
    for (const char* line : {"Spooling message to file ", "Spooling message header to file "})
      for (size_t at = 0; (at = log.find(line, at)) != std::string::npos; ++at) ++n;
    return n;
  }
  std::string User() { return "alice@127.0.0.1:" + std::to_string(dovecot.port()); }
  // The files of a folder, read, sorted.
  std::vector<std::string> Collected(const std::string& folder) {
    std::vector<std::string> out;
    for (const std::string& name : hmtest::ListDir(folder)) out.push_back(hmtest::ReadFile(folder + "/" + name));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // poplib collects every message into folder; prints the count.
  int Poplib(const std::string& folder) {
    fs::create_directories(folder);
    hmtest::WriteFile(dir / "collect.py",
                      "import os, poplib, sys\n"
                      "poplib._MAXLINE = 1 << 20\n"
                      "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=120)\n"
                      "p.user(sys.argv[2]); p.pass_('secret1')\n"
                      "n = p.stat()[0]\n"
                      "assert len(p.uidl()[1]) == n\n"
                      "for i in range(1, n + 1):\n"
                      "    lines = p.retr(i)[1]\n"
                      "    open(os.path.join(sys.argv[3], '%05d' % i), 'wb').write(b''.join(l + b'\\r\\n' for l in lines))\n"
                      "print(n)\n"
                      "p.quit()\n");
    return Run("/usr/bin/python3", {dir / "collect.py", std::to_string(port), User(), folder}, dir / "poplib.txt");
  }

  std::vector<std::string> originals;
  hmtest::DovecotServer dovecot;
  hmtest::HeadlessProxy proxy;
  const hmtest::TempDir& dir = proxy.dir();
  int port = 0;
};

TEST_F(CollectE2E, RealClientsCollectEveryMessageUnchanged) {
  const size_t n = originals.size();
  ASSERT_GT(n, 100u);

  // poplib: every message byte for byte; each message fetched once.
  ASSERT_EQ(Poplib(dir / "out/pop1"), 0) << hmtest::ReadFile(dir / "poplib.txt");
  EXPECT_EQ(Collected(dir / "out/pop1"), Sorted(originals));
  EXPECT_EQ(FetchCount(), n);
  std::vector<std::string> state = hmtest::ReadLines(Root() + "/state/alice@127.0.0.1#" + std::to_string(dovecot.port()) + ".dat");
  EXPECT_EQ(state.size(), n);

  // A second collection offers them all again and analyses none.
  ASSERT_EQ(Poplib(dir / "out/pop2"), 0) << hmtest::ReadFile(dir / "poplib.txt");
  EXPECT_EQ(Collected(dir / "out/pop2"), Sorted(originals));
  EXPECT_EQ(FetchCount(), n);

  // curl: single messages by number.
  std::string url = "pop3://alice%40127.0.0.1%3A" + std::to_string(dovecot.port()) + ":secret1@127.0.0.1:" +
                    std::to_string(port);
  for (int i : {1, 2, static_cast<int>(n)}) {
    std::string out = dir / ("out/curl" + std::to_string(i));
    ASSERT_EQ(Run("/usr/bin/curl", {"-s", "-S", "--max-time", "60", "-o", out, url + "/" + std::to_string(i)}), 0);
    EXPECT_NE(std::find(originals.begin(), originals.end(), hmtest::ReadFile(out)), originals.end()) << i;
  }

  // A new message: the next collection analyses just that one.
  std::string fresh = "From: new@example.test\r\nSubject: fresh\r\n\r\n.starts with a dot\r\n..two dots\r\n";
  hmtest::WriteFile(dovecot.dir() + "/mail/alice/new/2000000000.M1P1.test", fresh);
  if (getuid() == 0) chown((dovecot.dir() + "/mail/alice/new/2000000000.M1P1.test").c_str(), 65534, 65534);
  originals.push_back(fresh);

  // fetchmail (stores with LF and puts its own Received line on top).
  std::string rc = "poll 127.0.0.1 service " + std::to_string(port) + " protocol POP3 auth password timeout 120\n"
                   "  user \"" + User() + "\" there is \"root\" here password \"secret1\"\n"
                   "  keep fetchall no rewrite no sslcertck\n"
                   "  mda \"/bin/sh -c 'cat > " + (dir / "out") + "/fm.$$'\"\n";
  hmtest::WriteFile(dir / "fetchmailrc", rc);
  chmod((dir / "fetchmailrc").c_str(), 0600);
  EXPECT_EQ(Run("/usr/bin/fetchmail", {"-v", "-f", dir / "fetchmailrc", "-i", dir / "ids", "--pidfile", dir / "pid"},
                dir / "fetchmail.txt"),
            0)
      << hmtest::ReadFile(dir / "fetchmail.txt").substr(0, 3000);
  EXPECT_EQ(FetchCount(), n + 1);
  std::vector<std::string> fetched;
  for (const std::string& name : hmtest::ListDir(dir / "out"))
    if (name.rfind("fm.", 0) == 0) fetched.push_back(WithoutFetchmailLine(hmtest::ReadFile(dir / ("out/" + name))));
  EXPECT_EQ(fetched.size(), n + 1);
  size_t matched = 0;
  for (const std::string& want : originals) {
    std::string lf = ToLf(want);
    matched += std::find(fetched.begin(), fetched.end(), lf) != fetched.end();
  }
  EXPECT_EQ(matched, n + 1);

  // getmail6 into a maildir.
  fs::create_directories(dir / "out/gm/new");
  fs::create_directories(dir / "out/gm/cur");
  fs::create_directories(dir / "out/gm/tmp");
  std::string gmrc = "[retriever]\ntype = SimplePOP3Retriever\nserver = 127.0.0.1\nport = " + std::to_string(port) +
                     "\nusername = " + User() + "\npassword = secret1\ntimeout = 120\n"
                     "[destination]\ntype = Maildir\npath = " + (dir / "out/gm") + "/\n" +
                     (getuid() == 0 ? "user = nobody\n" : "") +
                     "[options]\nread_all = true\ndelete = false\ndelivered_to = false\nreceived = false\n";
  hmtest::WriteFile(dir / "getmailrc", gmrc);
  if (getuid() == 0) {
    // getmail delivers as "nobody", who must reach the folder.
    chmod(dir.path().c_str(), 0755);
    chmod((dir / "out").c_str(), 0755);
  }
  if (getuid() == 0)
    for (const char* sub : {"out/gm", "out/gm/new", "out/gm/cur", "out/gm/tmp"}) chown((dir / sub).c_str(), 65534, 65534);
  // Through a wrapper that mends getmail's lost wake-up for its delivery
  // children (tests/fixtures/getmail_run.py); getmail itself as installed.
  EXPECT_EQ(Run("/usr/bin/python3",
                {hmtest::FixturePath("getmail_run.py"), "--getmaildir=" + dir.path(), "--rcfile=" + (dir / "getmailrc")},
                dir / "getmail.txt"),
            0)
      << hmtest::ReadFile(dir / "getmail.txt").substr(0, 6000);
  std::vector<std::string> got = Collected(dir / "out/gm/new");
  EXPECT_EQ(got.size(), n + 1);
  // getmail rewrites header fields through Python's email package; the
  // bodies arrive as they are.
  for (std::string& g : got) g = ToLf(g);
  matched = 0;
  for (const std::string& want : originals) {
    std::string lf = ToLf(want);
    std::string body = lf.substr(lf.find("\n\n"));
    matched += std::any_of(got.begin(), got.end(), [&](const std::string& g) { return EndsWith(g, body); });
  }
  EXPECT_EQ(matched, n + 1);
  EXPECT_EQ(FetchCount(), n + 1);

  // DELE through the proxy: gone from the server at QUIT, not before.
  Pop3Client c(60000);
  ASSERT_TRUE(c.Connect(port));
  ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
  ASSERT_EQ(c.Command("USER " + User()).substr(0, 3), "+OK");
  ASSERT_EQ(c.Command("PASS secret1"), "+OK");
  EXPECT_EQ(c.Command("DELE 1").substr(0, 3), "+OK");
  EXPECT_EQ(c.Command("DELE 2").substr(0, 3), "+OK");
  EXPECT_EQ(dovecot.MessageCount(), n + 1);
  EXPECT_EQ(c.Command("QUIT").substr(0, 3), "+OK");
  EXPECT_TRUE(hmtest::WaitUntil([&] { return dovecot.MessageCount() == n - 1; }));
  std::vector<std::string> spools;
  for (const std::string& name : hmtest::ListDir(Root() + "/state"))
    if (name.rfind("msg", 0) == 0) spools.push_back(name);
  EXPECT_EQ(spools.size(), n - 1);
}

// A server that drops the connection in the middle of a message: the
// client gets an error at once, never a hang and never a cut message.
TEST(CollectDrop, ServerDropDuringRetrGivesTheClientAnError) {
  hmtest::HeadlessProxy proxy;
  const hmtest::TempDir& dir = proxy.dir();
  hmtest::FakePop3 server;
  ASSERT_TRUE(server.Start(hmtest::FakeScript()
                               .Send("+OK fake\r\n")
                               .Reply("USER alice", "+OK\r\n")
                               .Reply("PASS .*", "+OK\r\n")
                               .Reply("LIST", "+OK\r\n1 500\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n")
                               .Reply("TOP 1 0", "+OK\r\nSubject: x\r\n\r\n.\r\n")
                               .Reply("RETR 1", "+OK 500 octets\r\nSubject: x\r\n\r\nonly part of")
                               .Close()));
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  const int port = proxy.port();
  hmtest::WriteFile(dir / "client.py",
                    "import poplib, sys, time\n"
                    "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=30)\n"
                    "p.user(sys.argv[2]); p.pass_('pw')\n"
                    "start = time.time()\n"
                    "try:\n"
                    "    p.retr(1)\n"
                    "    print('complete')\n"
                    "except Exception as e:\n"
                    "    print('error', time.time() - start < 10)\n");
  std::string python = "/usr/bin/python3";
  ASSERT_TRUE(hmtest::WaitUntil([&] {
    Pop3Client probe(2000);
    return probe.Connect(port);
  }));
  EXPECT_EQ(proxy.Run(python, {dir / "client.py", std::to_string(port), "alice@127.0.0.1:" + std::to_string(server.port())},
                      dir / "client.txt", 60000),
            0);
  EXPECT_EQ(hmtest::ReadFile(dir / "client.txt"), "error True\n");
  EXPECT_EQ(proxy.Stop(), 0);
}

}  // namespace
