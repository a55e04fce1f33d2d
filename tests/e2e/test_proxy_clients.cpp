// Real e-mail clients (curl, fetchmail, Python's poplib) collect from a
// private Dovecot through "hmpro -headless" as a real process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "headless_proxy.h"
#include "pop3_fixtures.h"
#include "storedform.h"

namespace fs = std::filesystem;
using hmtest::Pop3Client;

namespace {

// The body line starting with "." checks dot-stuffing: curl and poplib must get this text back
// byte for byte.
const std::string kFirst = "From: a@example.test\r\nSubject: first\r\n\r\nhello\r\n.leading dot\r\n";
const std::string kSecond = "From: b@example.test\r\nSubject: second\r\n\r\nworld\r\n";

class ProxyClients : public ::testing::Test {
 protected:
  void SetUp() override {
    dovecot.AddMessage("1000000001.M1P1.test", kFirst);
    dovecot.AddMessage("1000000002.M2P1.test", kSecond);
    ASSERT_TRUE(dovecot.Start());
    // The transport is under test here: every message counts as too large
    // for the rules (so none is fetched whole, and LIST gives the server's
    // sizes), and band 1 neither rewrites, archives nor reports.
    ASSERT_TRUE(proxy.Set("MaxSpamSize", "0"));
    for (std::string what : {"Subject1", "Archive1", "CollectionEmail1"}) ASSERT_TRUE(proxy.Set(what, "0"));
    ASSERT_TRUE(proxy.Start()) << proxy.Log();
    // The port is read only after Start.
    port = proxy.port();
  }

  void TearDown() override {
    EXPECT_EQ(proxy.Stop(), 0);
    std::string log = proxy.Log();
    // Every client logs in with "secret1", so each test checks the password never reaches the
    // proxy's log.
    EXPECT_EQ(log.find("secret1"), std::string::npos) << "a password reached the log";
  }

  int Run(const std::string& program, std::vector<std::string> args, const std::string& out = {}) {
    // Every client gets the same bound of 60000.
    return proxy.Run(program, std::move(args), out, 60000);
  }

  // Poplib appends "$APOP" to this.
  std::string User() { return "alice@127.0.0.1:" + std::to_string(dovecot.port()); }

  hmtest::DovecotServer dovecot;
  hmtest::HeadlessProxy proxy;
  // Declared after proxy, so proxy is constructed first and the reference binds to a live object.
  const hmtest::TempDir& dir = proxy.dir();
  int port = 0;
};

TEST_F(ProxyClients, Curl) {
  // The user name holds "@", ":" and "$": in the URL they are escaped.
  std::string url = "pop3://alice%40127.0.0.1%3A" + std::to_string(dovecot.port()) + "%24APOP:secret1@127.0.0.1:" +
                    std::to_string(port);
  EXPECT_EQ(Run("/usr/bin/curl", {"-s", "-S", "--max-time", "30", "-o", dir / "out/one.eml", url + "/1"}), 0);
  EXPECT_EQ(hmtest::ReadFile(dir / "out/one.eml"), kFirst);
  // A trailing "/" makes curl send LIST; since MaxSpamSize 0 passes the server's sizes, the
  // listing must show the exact stored lengths.
  EXPECT_EQ(Run("/usr/bin/curl", {"-s", "-S", "--max-time", "30", "-o", dir / "out/list.txt", url + "/"}), 0);
  EXPECT_EQ(hmtest::ReadFile(dir / "out/list.txt"),
            "1 " + std::to_string(kFirst.size()) + "\r\n2 " + std::to_string(kSecond.size()) + "\r\n");
  // A wrong password: curl's login failure.
  std::string bad = "pop3://alice%40127.0.0.1%3A" + std::to_string(dovecot.port()) + ":nope@127.0.0.1:" +
                    std::to_string(port) + "/1";
  // 67 is curl's exit code for a denied login.
  EXPECT_EQ(Run("/usr/bin/curl", {"-s", "--max-time", "30", bad}), 67);
}

TEST_F(ProxyClients, Poplib) {
  std::string script =
      "import poplib, sys\n"
      "p = poplib.POP3('127.0.0.1', " + std::to_string(port) + ", timeout=30)\n"
      "print(p.getwelcome().decode())\n"
      "print(p.user(sys.argv[1]).decode())\n"
      "print(p.pass_('secret1').decode().rstrip('.'))\n"
      "print(p.stat())\n"
      "print([l.decode() for l in p.uidl()[1]].__len__())\n"
      "r = p.retr(2)\n"
      "open(sys.argv[2], 'wb').write(b'\\r\\n'.join(r[1]) + b'\\r\\n')\n"
      "print(p.top(1, 0)[1][1].decode())\n"
      "print(p.quit().decode())\n";
  hmtest::WriteFile(dir / "client.py", script);
  ASSERT_EQ(Run("/usr/bin/python3", {dir / "client.py", User() + "$APOP", dir / "out/two.eml"}, dir / "out/printed.txt"),
            0)
      << hmtest::ReadFile(dir / "out/printed.txt");
  EXPECT_EQ(hmtest::ReadFile(dir / "out/printed.txt"),
            "+OK Hollowmere\n+OK user accepted\n+OK\n(2, " + std::to_string(kFirst.size() + kSecond.size()) +
                ")\n2\nSubject: first\n+OK Logging out.\n");
  EXPECT_EQ(hmtest::ReadFile(dir / "out/two.eml"), kSecond);
}

TEST_F(ProxyClients, Fetchmail) {
  // keep leaves the messages on the server and fetchall takes them even if already seen; the mda
  // shell's $$ differs per delivery, so each message lands in its own file.
  std::string rc = "poll 127.0.0.1 service " + std::to_string(port) + " protocol POP3 auth password timeout 30\n"
                   "  user \"" + User() + "\" there is \"root\" here password \"secret1\"\n"
                   "  keep fetchall no sslcertck\n"
                   "  mda \"/bin/sh -c 'cat > " + (dir / "out") + "/msg.$$'\"\n";
  hmtest::WriteFile(dir / "fetchmailrc", rc);
  // fetchmail refuses a run-control file that others can read.
  chmod((dir / "fetchmailrc").c_str(), 0600);
  // The id and pid files are placed in the test folder, away from the user's own.
  int m_rc = Run("/usr/bin/fetchmail", {"-v", "-f", dir / "fetchmailrc", "-i", dir / "ids", "--pidfile", dir / "pid"},
                dir / "fetchmail.txt");
  EXPECT_EQ(m_rc, 0) << hmtest::ReadFile(dir / "fetchmail.txt");
  std::vector<std::string> got;
  for (const std::string& name : hmtest::ListDir(dir / "out")) got.push_back(hmtest::ReadFile(dir / "out/" + name));
  ASSERT_EQ(got.size(), 2u) << hmtest::ReadFile(dir / "fetchmail.txt");
  // fetchmail stores with LF line ends and adds its own Received line.
  for (const std::string& want : {kFirst, kSecond}) {
    std::string lf = tw::FromStoredForm(want);  // what a client stores: no dot-stuffing
    for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.replace(at, 2, "\n");
    // Only the text from the blank line on is compared, because fetchmail adds its own Received
    // header.
    std::string body = lf.substr(lf.find("\n\n"));
    bool found = false;
    for (const std::string& g : got) found = found || g.find(body) != std::string::npos;
    EXPECT_TRUE(found) << body;
  }
  EXPECT_EQ(dovecot.MessageCount(), 2u);  // kept
}

TEST_F(ProxyClients, TwoClientsAtOnceAreServedOneAfterTheOther) {
  Pop3Client first, second;
  ASSERT_TRUE(first.Connect(port));
  EXPECT_EQ(first.ReadLine(), "+OK Hollowmere");
  // The second client connects while the first is still in its session.
  ASSERT_TRUE(second.Connect(port));
  EXPECT_EQ(first.Command("USER " + User()), "+OK");
  EXPECT_EQ(first.Command("PASS secret1"), "+OK");
  EXPECT_EQ(first.Command("STAT"), "+OK 2 " + std::to_string(kFirst.size() + kSecond.size()));
  EXPECT_EQ(first.Command("QUIT"), "+OK Logging out.");
  first.socket().socket(-1, false);
  // The second greeting only comes once the first client has quit.
  EXPECT_EQ(second.ReadLine(), "+OK Hollowmere");
  // A QUIT before login gets a different reply than the first client's "Logging out.".
  EXPECT_EQ(second.Command("QUIT"), "+OK Session closed.");
}

}  // namespace
