// The login relay against a real Dovecot and against the scripted server
// (what Dovecot cannot do: odd greetings, stalls, drops, AUTH MSN).
#include <gtest/gtest.h>

#include <regex>

#include "mime64.h"
#include "msnsecurity.h"
#include "session_harness.h"

namespace {

using hmtest::DovecotServer;
using hmtest::FakePop3;
using hmtest::FakeScript;
using hmtest::Pop3Client;

// Dovecot's stored text, unstuffed and without the "." line. Its ".leading dot" line must reach
// the client stuffed as "..leading dot".
const std::string kMessage = "From: a@example.test\r\nSubject: hello\r\n\r\nbody line\r\n.leading dot\r\n";

class SessionLogin : public hmtest::SessionHarness {
 protected:
  // Both Dovecot instances start once and are shared by the suite's tests. The second offers only
  // the plain mechanism and greets without an APOP timestamp, which ApopWithoutTimestamp relies
  // on. A failed start prints the server's start.txt.
  static void SetUpTestSuite() {
    dovecot = new DovecotServer();
    dovecot->AddMessage("1000000001.M1P1.test", kMessage);
    ASSERT_TRUE(dovecot->Start()) << hmtest::ReadFile(dovecot->dir() + "/start.txt");
    plainOnly = new DovecotServer({"MECHS=plain"});
    ASSERT_TRUE(plainOnly->Start());
  }
  // The suite owns both servers through these raw pointers.
  static void TearDownTestSuite() {
    delete dovecot;
    delete plainOnly;
  }

  // Connects, reads the greeting, sends USER and PASS; gives both replies.
  std::pair<std::string, std::string> Login(Pop3Client& c, const std::string& user, const std::string& pass) {
    // EXPECT rather than ASSERT, because the helper returns values. After a failed connect the
    // caller still gets two replies, and its own checks fail.
    EXPECT_TRUE(Connect(c));
    EXPECT_EQ(c.ReadLine(), "+OK Hollowmere");
    std::string u = c.Command("USER " + user);
    std::string p = c.Command("PASS " + pass);
    return {u, p};
  }

  static std::string At(int port) { return "@127.0.0.1:" + std::to_string(port); }

  static DovecotServer* dovecot;
  static DovecotServer* plainOnly;
};

DovecotServer* SessionLogin::dovecot = nullptr;
DovecotServer* SessionLogin::plainOnly = nullptr;

TEST_F(SessionLogin, DovecotLogins) {
  // Accepts "+OK" with any keep-alive dots after it.
  const std::regex passed(R"(\+OK\.*)");
  const std::string octets = std::to_string(kMessage.size() + 0);
  // Each case holds the user, the password and the expected USER and PASS replies. With $apop in
  // either case the proxy answers USER at once with "user accepted", and the APOP line reaches the
  // server only at PASS, as the log checks below show. A plain USER gets "+OK".
  struct Case {
    std::string user, pass, userReply, passReply;
  } cases[] = {
      {"alice" + At(dovecot->port()), "secret1", "+OK", "+OK"},
      {"alice" + At(dovecot->port()) + "$apop", "secret1", "+OK user accepted", "+OK"},
      {"alice" + At(dovecot->port()) + "$APOP", "secret1", "+OK user accepted", "+OK"},
      // The last separator splits; blanks inside the password stay.
      {"bob@example.test" + At(dovecot->port()), "pa ss  ", "+OK", "+OK"},
      {"alice" + At(dovecot->port()), "wrong1", "+OK", "-ERR [AUTH] Authentication failed."},
      {"alice" + At(dovecot->port()) + "$apop", "wrong1", "+OK user accepted", "-ERR [AUTH] Authentication failed."},
  };
  // Every case uses a fresh client and waits for its session to end before the next.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.user + " / " + k.pass);
    Pop3Client c;
    auto [u, p] = Login(c, k.user, k.pass);
    EXPECT_EQ(u, k.userReply);
    if (k.passReply == "+OK") {  // NOLINT
      EXPECT_TRUE(std::regex_match(p, passed)) << p;
      // A starts-with test: only the alice cases check the mailbox contents.
      if (k.user.rfind("alice", 0) == 0) {
        // The pass-through mailbox: Dovecot's message, relayed.
        EXPECT_EQ(c.Command("STAT"), "+OK 1 " + std::to_string(kMessage.size()));
        EXPECT_EQ(c.Command("RETR 1"), "+OK " + std::to_string(kMessage.size()) + " octets");
        EXPECT_EQ(c.ReadMultiLine(), "From: a@example.test\r\nSubject: hello\r\n\r\nbody line\r\n..leading dot\r\n.\r\n");
      }
    } else {
      EXPECT_EQ(p, k.passReply);
      // A failed PASS leaves the session unauthenticated, so mailbox commands are still refused.
      EXPECT_EQ(c.Command("STAT"), "-ERR Permission denied");
    }
    // QUIT goes to Dovecot, and its reply, which begins "+OK Logging out", comes back.
    EXPECT_EQ(c.Command("QUIT").rfind("+OK Logging out", 0), 0u);
    EXPECT_TRUE(c.Closed());
    EXPECT_TRUE(WaitSessionsEnded());
  }
  // No password from any case may reach the log. The APOP line is logged masked, so its 32-hex
  // digest never appears.
  std::string log = Log();
  for (const char* secret : {"secret1", "wrong1", "pa ss"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  EXPECT_FALSE(std::regex_search(log, std::regex("APOP alice [0-9a-f]{32}")));
  EXPECT_NE(log.find(">s APOP alice <secret>"), std::string::npos);
  EXPECT_NE(log.find(">s PASS <secret>"), std::string::npos);
}

// plainOnly greets without a timestamp, so APOP cannot be prepared and USER fails at once.
TEST_F(SessionLogin, ApopWithoutTimestamp) {
  Pop3Client c;
  ASSERT_TRUE(Connect(c));
  // The greeting is read but not checked.
  c.ReadLine();
  EXPECT_EQ(c.Command("USER alice" + At(plainOnly->port()) + "$apop"), "-ERR Apop login not available, no timestamp");
  // Nothing was accepted, so PASS has no login to finish.
  EXPECT_EQ(c.Command("PASS secret1"), "-ERR Hollowmere requires USER <username>@<server>[:<port>][$APOP|$MSN]");
  EXPECT_EQ(c.Command("QUIT"), "+OK Logging out");  // Dovecot's words before a login
}

TEST_F(SessionLogin, ClosedPortAndOddServers) {
  int closed = hmtest::FreeLoopbackPort();
  // Scripts travel as JSON text, so an empty string can mean no server. The cases cover a refused
  // connection, an -ERR greeting, greetings with no complete <...> stamp, a 3000-character
  // greeting, a drop during the greeting, and drops and stalls after PASS and APOP.
  struct Case {
    std::string script;  // fake server script ("" = nothing listening)
    std::string user;    // without the server part
    std::string userReply;
    std::string passReply;  // "" = PASS not sent
  } cases[] = {
      {"", "alice", "-ERR Unable to connect to 127.0.0.1:" + std::to_string(closed) + ", error 10061 (connection refused)", ""},
      {FakeScript().Send("-ERR too busy\r\n").Json(), "alice", "-ERR Server signon -ERR too busy", ""},
      {FakeScript().Send("+OK no stamp here\r\n").Json(), "alice$apop", "-ERR Apop login not available, no timestamp",
       ""},
      {FakeScript().Send("+OK <half stamp\r\n").Json(), "alice$apop", "-ERR Apop login not available, no timestamp",
       ""},
      {FakeScript()
           .Send("+OK " + std::string(3000, 'g') + "\r\n")
           .Reply("USER alice", "+OK\r\n")
           .Reply("PASS .*", "-ERR no\r\n")
           .Json(),
       "alice", "+OK", "-ERR no"},
      {FakeScript().Close().Json(), "alice", "-ERR Server connection failed during greeting, error 10057 (not connected)", ""},
      {FakeScript().Send("+OK\r\n").Reply("USER alice", "+OK\r\n").Expect("PASS .*").Close().Json(), "alice", "+OK",
       "-ERR Server connection failed during PASS, error 10057 (not connected)"},
      {FakeScript().Send("+OK\r\n").Reply("USER alice", "+OK\r\n").Expect("PASS .*").Delay(2).Json(), "alice", "+OK",
       "-ERR Server connection failed during PASS, error 10060 (connection timed out)"},
      {FakeScript().Send("+OK <1.2@x>\r\n").Expect("APOP alice [0-9a-f]{32}").Delay(2).Json(), "alice$apop",
       "+OK user accepted", "-ERR Server connection failed during APOP, error 10060 (connection timed out)"},
  };
  // A 500 ms server timeout, so the scripts that stall with Delay(2) after PASS or APOP end in a
  // timed-out error instead of an answer.
  options.timings.serverTimeoutMs = 500;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.script);
    FakePop3 server;
    int port = closed;
    if (!k.script.empty()) {
      ASSERT_TRUE(server.Start(k.script));
      port = server.port();
    }
    std::string user = k.user;
    size_t dollar = user.find('$');
    std::string method = dollar == std::string::npos ? "" : user.substr(dollar);
    user = user.substr(0, dollar) + At(port) + method;
    Pop3Client c;
    ASSERT_TRUE(Connect(c));
    c.ReadLine();
    EXPECT_EQ(c.Command("USER " + user), k.userReply);
    // PASS is sent only in the cases where USER was accepted.
    if (!k.passReply.empty()) {
      EXPECT_EQ(c.Command("PASS pw12345"), k.passReply);
    }
    c.Send("QUIT\r\n");  // whatever the server says, the session ends
    c.ReadLine();
    EXPECT_TRUE(WaitSessionsEnded());
  }
  // The PASS text never reaches the log in any case.
  EXPECT_EQ(Log().find("pw12345"), std::string::npos);
}

// AUTH MSN against the scripted server, which checks the NT response of
// the authenticate message against the published vector.
const char kNtResponse[] = "67c43011f30298a2ad35ece64f16331c44bdbed927841f94";

// The NTLM authenticate step: "ok" or "fail" is sent after it.
std::string NtlmAuthenticate(const std::string& ok, const std::string& fail) {
  // The fake server's step for the third NTLM message: it checks user "User" and the NT response
  // above, then sends ok or fail. Both go through JsonText so their CRLFs survive inside the JSON.
  return R"({"expect_ntlm": 3, "user": "User", "nt_response": ")" + std::string(kNtResponse) +
         R"(", "ok": )" + hmtest::JsonText(ok) + R"(, "fail": )" + hmtest::JsonText(fail) + "}";
}

// Greeting, AUTH MSN, the negotiate message and this challenge line; the
// authenticate step comes next.
FakeScript MsnScript(const std::string& challengeLine, const std::string& greeting = "+OK fake ready\r\n") {
  // The proxy's AUTH MSN gets "+ " back. The server then takes the first NTLM message and answers
  // with challengeLine, to which the CRLF is added here.
  FakeScript script;
  script.Send(greeting).Reply("AUTH MSN", "+ \r\n").Step(R"({"expect_ntlm": 1})").Send(challengeLine + "\r\n");
  return script;
}

// A fixed 48-byte challenge message, with the bytes not listed left zero, base64-encoded after "+
// ". 48 bytes make 64 base64 characters, which fits the 80-byte buffer.
std::string ChallengeLine() {
  unsigned char m[48] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0,
                         0x07, 0x02, 0, 0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  char b64[80];
  MimeEncodeStr(reinterpret_cast<const char*>(m), b64, sizeof m);
  return std::string("+ ") + b64;
}

// One case per outcome: the right password, a wrong one, a challenge the security package rejects,
// a server asking for a third round, a server without AUTH MSN whose refusal is relayed, and an
// over-long challenge.
TEST_F(SessionLogin, AuthMsn) {
  struct Case {
    FakeScript script;
    std::string pass;
    std::string passReply;
  } cases[] = {
      {MsnScript(ChallengeLine())
           .Step(NtlmAuthenticate("+OK welcome\r\n", "-ERR bad credentials\r\n"))
           .Reply("LIST", "+OK\r\n.\r\n")
           .Reply("UIDL", "+OK\r\n.\r\n")
           .Reply("QUIT", "+OK bye\r\n"),
       "Password", "+OK"},
      {MsnScript(ChallengeLine()).Step(NtlmAuthenticate("+OK welcome\r\n", "-ERR bad credentials\r\n")), "Wrongword",
       "-ERR bad credentials"},
      {MsnScript("+ bm90IGFuIE5UTE0gbWVzc2FnZQ==").Step(NtlmAuthenticate("+OK welcome\r\n", "-ERR bad credentials\r\n")),
       "Password", "-ERR Internal error, InitializeSecurityContext failed, error 80090308 (the token is not valid)"},
      {MsnScript(ChallengeLine(), "+OK fake\r\n").Step(NtlmAuthenticate("+ \r\n", "-ERR bad\r\n")),
       "Password",  // a third round is refused
       "-ERR Internal error, InitializeSecurityContext failed, error 80090310 (message out of sequence)"},
      {FakeScript().Send("+OK fake\r\n").Reply("AUTH MSN", "-ERR no such mechanism\r\n"), "Password",
       "-ERR no such mechanism"},
      {MsnScript("+ " + std::string(3000, 'A')).Step(NtlmAuthenticate("+OK welcome\r\n", "-ERR bad credentials\r\n")),
       "Password",  // an over-long challenge
       "-ERR Internal error, InitializeSecurityContext failed, error 80090308 (the token is not valid)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.passReply);
    FakePop3 server;
    ASSERT_TRUE(server.Start(k.script));
    Pop3Client c;
    ASSERT_TRUE(Connect(c));
    c.ReadLine();
    // The method suffix is accepted in lowercase too, and USER is answered with "user accepted".
    EXPECT_EQ(c.Command("USER User" + At(server.port()) + "$msn"), "+OK user accepted");
    EXPECT_EQ(c.Command("PASS " + k.pass), k.passReply);
    // After a successful login the mailbox is analysed through the scripted LIST and UIDL, both
    // empty, hence "+OK 0 0".
    if (k.passReply == "+OK") {
      EXPECT_EQ(c.Command("STAT"), "+OK 0 0");
      EXPECT_EQ(c.Command("QUIT"), "+OK bye");
      EXPECT_TRUE(server.Finished());
    } else {
      c.Send("QUIT\r\n");
      c.ReadLine();
    }
    EXPECT_TRUE(WaitSessionsEnded());
  }
  // The password never reaches the log, and tokens sent to the server appear only as ">s <security
  // token>".
  std::string log = Log();
  EXPECT_EQ(log.find("Password"), std::string::npos);
  EXPECT_NE(log.find(">s <security token>"), std::string::npos);
  EXPECT_EQ(log.find("TlRMTVNTUAAD"), std::string::npos);  // no authenticate message in any form
}

// The switch is process-wide. USER is still accepted, and the error comes at PASS. Only non-fatal
// checks stand before it is switched back, so a failing check there does not leave it off for
// later tests.
TEST_F(SessionLogin, AuthMsnUnavailable) {
  SetMsnSecurityAvailable(false);
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript().Send("+OK fake\r\n")));
  Pop3Client c;
  ASSERT_TRUE(Connect(c));
  c.ReadLine();
  EXPECT_EQ(c.Command("USER User" + At(server.port()) + "$MSN"), "+OK user accepted");
  EXPECT_EQ(c.Command("PASS Password"), "-ERR MSN authentication package not available");
  SetMsnSecurityAvailable(true);
  c.Send("QUIT\r\n");
  c.ReadLine();
}

// With '%' as the separator, an argument using '@' gets a usage line naming '%', while "a@b%..."
// keeps "a@b" as the user. The '@' setting is put back at the end.
TEST_F(SessionLogin, SeparatorSetting) {
  SetSetting("SeparatorChar", '%');
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript().Send("+OK <1@x>\r\n").Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  ASSERT_TRUE(Connect(c));
  c.ReadLine();
  EXPECT_EQ(c.Command("USER alice@127.0.0.1"), "-ERR Hollowmere requires USER <username>%<server>[:<port>][$APOP|$MSN]");
  EXPECT_EQ(c.Command("USER a@b%127.0.0.1:" + std::to_string(server.port()) + "$Apop"), "+OK user accepted");
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  EXPECT_TRUE(WaitSessionsEnded());
  SetSetting("SeparatorChar", '@');
}

// The table shows the split at the last separator, an optional ":port", and a "$apop" or "$msn"
// suffix in any case, with 110 as the default port. The state file name uses '@' even when the
// separator is '%', and adds '#' plus the port text exactly as written ("u@h:0" keeps port 110 but
// yields "u@h#0.dat").
TEST(UserArgument, Syntax) {
  using enum LoginMethod;
  struct Case {
    const char* arg;
    char sep;
    bool ok;
    const char *user, *host;
    int port;
    LoginMethod method;
    const char* state;
  } cases[] = {
      {"alice@pop.example.test", '@', true, "alice", "pop.example.test", 110, UserPass, "alice@pop.example.test.dat"},
      {"alice@pop.example.test:110", '@', true, "alice", "pop.example.test", 110, UserPass, "alice@pop.example.test#110.dat"},
      {"a@b@h:2110$apop", '@', true, "a@b", "h", 2110, Apop, "a@b@h#2110.dat"},
      {"u@h$MSN", '@', true, "u", "h", 110, AuthMsn, "u@h.dat"},
      {"u@h:0", '@', true, "u", "h", 110, UserPass, "u@h#0.dat"},
      {"u@h:word", '@', true, "u", "h", 110, UserPass, "u@h#word.dat"},
      {"u@h:65535", '@', true, "u", "h", 65535, UserPass, "u@h#65535.dat"},
      {"we\"ird*<>?/@h", '@', true, "we\"ird*<>?/", "h", 110, UserPass, "we#ird#####@h.dat"},
      {"u%h", '%', true, "u", "h", 110, UserPass, "u@h.dat"},
      {"u@h:65536", '@', false, "", "", 0, UserPass, ""},
      {"u@h$pop", '@', false, "", "", 0, UserPass, ""},
      {"u@h$", '@', false, "", "", 0, UserPass, ""},
      {"u@:110", '@', false, "", "", 0, UserPass, ""},
      {"u@$apop", '@', false, "", "", 0, UserPass, ""},
      {"@h", '@', false, "", "", 0, UserPass, ""},
      {"u@", '@', false, "", "", 0, UserPass, ""},
      {"uh", '@', false, "", "", 0, UserPass, ""},
      {"", '@', false, "", "", 0, UserPass, ""},
      // Control bytes would reach the server's USER line and the log.
      {"u\x01@h", '@', false, "", "", 0, UserPass, ""},
      {"u@h\x1b[2J", '@', false, "", "", 0, UserPass, ""},
      {"u@h\x7f", '@', false, "", "", 0, UserPass, ""},
      {"u\r@h", '@', false, "", "", 0, UserPass, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.arg);
    UserTarget t;
    // ASSERT ends the test at the first wrong verdict; for rejected arguments t is not inspected.
    ASSERT_EQ(ParseUserArgument(k.arg, k.sep, t), k.ok);
    if (!k.ok) continue;
    EXPECT_EQ(t.user, k.user);
    EXPECT_EQ(t.host, k.host);
    EXPECT_EQ(t.port, k.port);
    EXPECT_EQ(t.method, k.method);
    EXPECT_EQ(t.stateFileName, k.state);
  }
}

}  // namespace
