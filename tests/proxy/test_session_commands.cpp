// Every reply of the client side, from a seeded mailbox; the scripted
// server answers what the session relays.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "session_harness.h"

namespace {

using hmtest::FakePop3;
using hmtest::FakeScript;
using hmtest::Pop3Client;

// Texts in the form the proxy sends them: each ends with the "." line, and kPending5 already
// carries a stuffed "..dotted" line. A RETR reply can therefore be checked as "+OK n octets"
// followed by the text byte for byte, where n is the text's own length.
const std::string kText1 = "Subject: one\r\n\r\nline1\r\nline2\r\n.\r\n";
const std::string kHeader2 = "Subject: two\r\n\r\n.\r\n";
const std::string kReport4 = "Subject: report\r\n\r\nreport line\r\n.\r\n";
const std::string kPending5 = "Subject: pending\r\n\r\n..dotted\r\n.\r\n";

// One client command and the exact reply bytes. Run reads exactly reply.size() bytes, so an empty
// reply reads nothing, and any extra bytes surface in the next row's comparison.
struct Exchange {
  std::string command;
  std::string reply;  // the exact bytes
};

// Table-driven tests of the client-facing commands. Each test fills options before its first
// Connect and, when it needs a server, starts the scripted server it logs in to.
class SessionCommands : public hmtest::SessionHarness {
 protected:
  // Seeds: 1 whole server message, 2 header-only, 3 not spooled (relayed),
  // 4 report message (file), 5 pending-queue message.
  void SeedMailbox() {
    // Both files must exist before the session starts. The analysis below builds entry 4 from
    // "0beef", the id in the report file's name, and opens the pending file by its path.
    hmtest::WriteFile(dir / "root/state/msg0beef.msg", kReport4);
    hmtest::WriteFile(dir / "root/pending/msg00005.msg", kPending5);
    // The callback replaces the mailbox analysis after login. The order of push_back gives the
    // client numbers 1 to 5. Returning true lets the mailbox commands run;
    // FailedAnalysisLeavesOnlyQuit shows what false does.
    options.analyse = [this](Session& s) {
      auto& e = s.Entries();
      e.push_back(std::make_unique<Message>(1, 900));
      e.back()->SetUniqueId("uid-1");
      // The size is overwritten with the text length, so STAT and LIST report the text's 33 bytes
      // (14 + 2 + 7 + 7 + 3) rather than the 900 given to the constructor.
      e.back()->SetText(kText1), e.back()->store = MessageStore::WholeText, e.back()->size = static_cast<int>(kText1.size());
      e.push_back(std::make_unique<Message>(2, 500));
      e.back()->SetUniqueId("uid-2");
      // Entry 2 holds only its header. LIST reports the header's length, yet RETR and TOP with
      // body lines go to the server, and the client then gets the server's own "500 octets" line.
      e.back()->SetText(kHeader2), e.back()->store = MessageStore::HeaderOnlyText;
      e.back()->size = static_cast<int>(kHeader2.size());
      // Entry 3 gets no text, so LIST keeps the 700 from the constructor, and RETR, TOP and DELE
      // are relayed to the server.
      e.push_back(std::make_unique<Message>(3, 700));
      e.back()->SetUniqueId("uid-3");
      e.push_back(std::make_unique<Message>("0beef"));
      std::string pending = dir / "root/pending/msg00005.msg";
      // The pending entry is built from an open handle plus the path. The handle is not checked
      // here, so the file written at the top of SeedMailbox must be in place.
      e.push_back(std::make_unique<Message>(fopen(pending.c_str(), "rb"), pending.c_str()));
      // The unique ids of entries 4 and 5 come from Message, not from this code, so they are
      // captured for the UIDL expectations.
      reportId = e[3]->uniqueId;
      pendingId = e[4]->uniqueId;
      return true;
    };
  }

  // SCOPED_TRACE labels any failure with its command. A wrong reply only marks the row failed, but
  // a broken connection stops the table, since later rows could never line up.
  void Run(Pop3Client& c, const std::vector<Exchange>& table) {
    for (size_t i = 0; i < table.size(); ++i) {
      SCOPED_TRACE(table[i].command);
      c.Send(table[i].command + "\r\n");
      EXPECT_EQ(c.ReadBytes(table[i].reply.size()), table[i].reply);
      ASSERT_TRUE(c.ok());
    }
  }

  // Being a void helper, its ASSERTs end only Login itself on failure. The test then goes on, and
  // its next row fails instead.
  void Login(Pop3Client& c) {
    ASSERT_TRUE(Connect(c));
    ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
    // The target names the scripted server's loopback port, so the proxy connects to it while
    // handling USER.
    ASSERT_EQ(c.Command("USER alice@127.0.0.1:" + std::to_string(server.port())), "+OK");
    ASSERT_EQ(c.Command("PASS s3cr3tpw"), "+OK");
  }

  // Each test that needs it starts this server with its own script, and Finished() later confirms
  // the script ran through.
  FakePop3 server;
  std::string reportId, pendingId;
};

// Before any login only NOOP and QUIT succeed.
TEST_F(SessionCommands, BeforeLogin) {
  Pop3Client c;
  ASSERT_TRUE(Connect(c));
  EXPECT_EQ(c.ReadLine(), "+OK Hollowmere");
  const std::string usage = "-ERR Hollowmere requires USER <username>@<server>[:<port>][$APOP|$MSN]\r\n";
  // Mailbox commands are refused, and PASS without an argument asks for one. Every malformed USER
  // argument, and a PASS before any USER, gets the same usage line. Lines of 300 bytes and of 405
  // bytes ("PASS " plus 400) are refused as too long, and the NOOP after them shows the reader
  // stayed in step with the byte stream.
  Run(c, {
             {"STAT", "-ERR Permission denied\r\n"},
             {"list", "-ERR Permission denied\r\n"},
             {"LIST 1", "-ERR Permission denied\r\n"},
             {"UIDL", "-ERR Permission denied\r\n"},
             {"RETR 1", "-ERR Permission denied\r\n"},
             {"TOP 1 0", "-ERR Permission denied\r\n"},
             {"DELE 1", "-ERR Permission denied\r\n"},
             {"NOOP", "+OK\r\n"},
             {"CAPA", "-ERR Unrecongised command\r\n"},
             {"", ""},  // no answer: the next command's reply comes first
             {"  \t NoOp  ", "+OK\r\n"},
             {"PASS", "-ERR password required\r\n"},
             {"PASS    ", "-ERR password required\r\n"},
             {"PASS early", usage},  // PASS before USER is answered
             {"USER", usage},
             {"USER nobody", usage},
             {"USER @host", usage},
             {"USER alice@", usage},
             {"USER alice@host$pop", usage},
             {"USER alice@host$", usage},
             {"USER alice@host:70000", usage},
             {"USER alice@:110", usage},
             {"USER alice@$apop", usage},
             {std::string(300, 'x'), "-ERR Command line too long\r\n"},
             {"PASS " + std::string(400, 's'), "-ERR Command line too long\r\n"},
             {"NOOP", "+OK\r\n"},  // still in step after the long lines
             {"QUIT", "+OK Session closed.\r\n"},
         });
  // After QUIT the proxy closes the client socket and the session thread ends.
  EXPECT_TRUE(c.Closed());
  EXPECT_TRUE(WaitSessionsEnded());
  // The log masks passwords. The PASS given before USER and the too-long PASS line never appear,
  // and a PASS line is logged as "<c PASS <secret>". "<c" marks what came from the client and ">c"
  // what went to it.
  std::string log = Log();
  EXPECT_EQ(log.find("early"), std::string::npos);
  EXPECT_EQ(log.find("sssss"), std::string::npos);
  EXPECT_NE(log.find("<c PASS <secret>"), std::string::npos);
  EXPECT_NE(log.find(">c +OK Hollowmere"), std::string::npos);
}

// The server script answers only what the entries relay: TOP and RETR of header-only entry 2, TOP,
// RETR and DELE of entry 3, DELE of entry 1, and QUIT.
TEST_F(SessionCommands, EveryReplyFromTheSeededMailbox) {
  SeedMailbox();
  const std::string relayed2 = "Subject: two\r\n\r\nwhole body\r\n..stuffed\r\n.\r\n";
  const std::string top3 = "Subject: three\r\n\r\nfirst\r\n.\r\n";
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("TOP 2 3", "+OK\r\nSubject: two\r\n\r\nwhole body\r\n.\r\n")
                               .Reply("RETR 2", "+OK 500 octets\r\nSubject: two\r\n\r\nwhole body\r\n..stuffed\r\n.\r\n")
                               .Reply("TOP 3 1", "+OK\r\nSubject: three\r\n\r\nfirst\r\n.\r\n")
                               .Reply("RETR 3", "-ERR no such message\r\n")
                               .Reply("DELE 3", "+OK message 3 deleted\r\n")
                               .Reply("DELE 1", "-ERR locked\r\n")
                               .Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  Login(c);
  const int s1 = static_cast<int>(kText1.size()), s2 = static_cast<int>(kHeader2.size()),
            s4 = static_cast<int>(kReport4.size()), s5 = static_cast<int>(kPending5.size());
  auto num = [](int n) { return std::to_string(n); };
  // Worked total: 33 + s2 + 700 + s4 + s5, where 700 is entry 3's constructor size because it
  // holds no text.
  const std::string total = num(s1 + s2 + 700 + s4 + s5);
  // Out-of-range numbers are answered differently by command: LIST 6 gets "No such message", RETR
  // 6 gets "Invalid message number". TOP with more lines than the body sends the whole text. DELE
  // 4 removes the local report entry, after which RETR, TOP and LIST refuse it but UIDL still
  // answers. After DELE 3 succeeds on the server and DELE 1 fails there, STAT still counts 5
  // entries but totals only s1 + s2 + s5, and LIST shows 0 for entries 3 and 4.
  Run(c, {
             {"STAT", "+OK 5 " + total + "\r\n"},
             {"LIST", "+OK 5 " + total + "\r\n1 " + num(s1) + "\r\n2 " + num(s2) + "\r\n3 700\r\n4 " + num(s4) +
                          "\r\n5 " + num(s5) + "\r\n.\r\n"},
             {"LIST 1", "+OK 1 " + num(s1) + "\r\n"},
             {"list 3", "+OK 3 700\r\n"},
             {"LIST 0", "-ERR Invalid message number\r\n"},
             {"LIST x", "-ERR Invalid message number\r\n"},
             {"LIST -1", "-ERR Invalid message number\r\n"},
             {"LIST 6", "-ERR No such message\r\n"},
             {"UIDL", "+OK Unique id list follows\r\n1 uid-1\r\n2 uid-2\r\n3 uid-3\r\n4 " + reportId + "\r\n5 " +
                          pendingId + "\r\n.\r\n"},
             {"UIDL 2", "+OK 2 uid-2\r\n"},
             {"UIDL 0", "-ERR Invalid message number\r\n"},
             {"UIDL 6", "-ERR No such message\r\n"},
             {"RETR", "-ERR Invalid message number\r\n"},
             {"RETR 0", "-ERR Invalid message number\r\n"},
             {"RETR abc", "-ERR Invalid message number\r\n"},
             {"RETR 6", "-ERR Invalid message number\r\n"},
             {"RETR 1", "+OK " + num(s1) + " octets\r\n" + kText1},
             {"TOP 1", "-ERR Invalid line count\r\n"},
             {"TOP 1 -1", "-ERR Invalid line count\r\n"},
             {"TOP 9 1", "-ERR Invalid message number\r\n"},
             {"TOP 0 1", "-ERR Invalid message number\r\n"},
             {"TOP 1 0", "+OK top of message follows.\r\nSubject: one\r\n\r\n.\r\n"},
             {"TOP 1 1", "+OK top of message follows.\r\nSubject: one\r\n\r\nline1\r\n.\r\n"},
             {"TOP 1 9", "+OK top of message follows.\r\n" + kText1},
             {"TOP 2 0", "+OK top of message follows.\r\n" + kHeader2},
             // Body lines of a header-only entry come from the server.
             {"TOP 2 3", "+OK\r\nSubject: two\r\n\r\nwhole body\r\n.\r\n"},
             {"RETR 2", "+OK 500 octets\r\n" + relayed2},  // header only: relayed
             {"TOP 3 1", "+OK\r\n" + top3},
             {"RETR 3", "-ERR no such message\r\n"},
             {"RETR 4", "+OK " + num(s4) + " octets\r\n" + kReport4},
             {"TOP 4 0", "+OK top of message follows.\r\nSubject: report\r\n\r\n.\r\n"},
             {"TOP 4 5", "+OK top of message follows.\r\n" + kReport4},
             {"RETR 5", "+OK " + num(s5) + " octets\r\n" + kPending5},
             {"DELE", "-ERR Invalid message number\r\n"},
             {"DELE 6", "-ERR Invalid message number\r\n"},
             {"DELE 4", "+OK Message deleted\r\n"},
             {"DELE 4", "-ERR Message doesn't exist\r\n"},
             {"RETR 4", "-ERR Message doesn't exist\r\n"},
             {"TOP 4 1", "-ERR Message doesn't exist\r\n"},
             {"LIST 4", "-ERR Message doesn't exist\r\n"},
             {"UIDL 4", "+OK 4 " + reportId + "\r\n"},
             {"DELE 3", "+OK message 3 deleted\r\n"},
             {"DELE 1", "-ERR locked\r\n"},
             {"LIST 1", "+OK 1 " + num(s1) + "\r\n"},
             {"STAT", "+OK 5 " + num(s1 + s2 + s5) + "\r\n"},
             {"LIST", "+OK 5 " + num(s1 + s2 + s5) + "\r\n1 " + num(s1) + "\r\n2 " + num(s2) + "\r\n3 0\r\n4 0\r\n5 " +
                          num(s5) + "\r\n.\r\n"},
             {"NOOP", "+OK\r\n"},
             {"PASS again", "-ERR Already logged in\r\n"},
             {"USER bob@127.0.0.1", "-ERR Unable to connect to 127.0.0.1:110, error 10056 (already connected)\r\n"},
             {"QUIT", "+OK bye\r\n"},
         });
  // QUIT is relayed and its reply passed on; Finished() confirms the server consumed the whole
  // script.
  EXPECT_TRUE(c.Closed());
  EXPECT_TRUE(WaitSessionsEnded());
  EXPECT_TRUE(server.Finished());

  // The password reaches the log in neither direction: lines to the server are masked as ">s PASS
  // <secret>" too. Relaying and spooling each leave their own log line.
  std::string log = Log();
  EXPECT_EQ(log.find("s3cr3tpw"), std::string::npos);
  for (const char* line : {"<c PASS <secret>", ">s PASS <secret>", ">s USER alice", "<s +OK logged in",
                           "Relaying message from server to client", "Relaying top of message from server to client",
                           "Spooling virtual message", "Spooling top of virtual message"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // Status texts shown through the sink. The 33-byte entry 1 is shown as "1 KB".
  std::vector<std::string> texts = sink.Texts();
  for (const char* t : {"Client connected", "Connecting", "Connected", "Authenticating", "Client Stat", "Client List",
                        "Client UIDL", "Client DELE 3", "Sending Msg 1, 1 KB", "Sending Top 1, 1 KB",
                        "Client Finished"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
  // The status display is shown and hidden once for the whole session, not once per command.
  EXPECT_EQ(sink.shows.load(), 1);
  EXPECT_EQ(sink.hides.load(), 1);
}

// With the analysis returning false, every command but QUIT gets the failure line, even NOOP and a
// new USER. A lowercase quit still goes to the server, and its reply is passed on.
TEST_F(SessionCommands, FailedAnalysisLeavesOnlyQuit) {
  options.analyse = [](Session&) { return false; };
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn().Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  Login(c);
  Run(c, {
             {"STAT", "-ERR Mailbox anaylsis failed\r\n"},
             {"NOOP", "-ERR Mailbox anaylsis failed\r\n"},
             {"USER x@y", "-ERR Mailbox anaylsis failed\r\n"},
             {"quit", "+OK bye\r\n"},
         });
}

// A single 100-byte entry. The server's RETR answer stops mid-body and the script then closes the
// connection.
TEST_F(SessionCommands, ServerDropInTheMiddleOfAMessageEndsTheSession) {
  options.analyse = [](Session& s) {
    s.Entries().push_back(std::make_unique<Message>(1, 100));
    return true;
  };
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn().Reply("RETR 1", "+OK 100 octets\r\nSubject: x\r\n\r\npart").Close()));
  Pop3Client c;
  Login(c);
  c.Send("RETR 1\r\n");
  // ReadLine strips the CRLF, so the loop rebuilds lines with "\n", and a lone "." line would show
  // as "\n.\n".
  EXPECT_EQ(c.ReadLine(), "+OK 100 octets");
  // The rest never comes, and no "." pretends it did: the connection ends.
  std::string rest;
  while (c.ok()) rest += c.ReadLine() + "\n";
  EXPECT_EQ(rest.find("\n.\n"), std::string::npos) << rest;
  EXPECT_TRUE(WaitSessionsEnded());
  // The session ends and logs it rather than waiting for further client commands.
  EXPECT_NE(Log().find("session terminating"), std::string::npos);
}

// The script takes DELE 1 and closes without any answer, so the proxy finds the connection gone
// while waiting for the reply.
TEST_F(SessionCommands, ServerGoneBeforeTheAnswerGivesAnError) {
  options.analyse = [](Session& s) {
    s.Entries().push_back(std::make_unique<Message>(1, 100));
    return true;
  };
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn().Expect("DELE 1").Close()));
  Pop3Client c;
  Login(c);
  EXPECT_EQ(c.Command("DELE 1"), "-ERR Server connection lost, error 10057 (not connected)");
  // The server never got QUIT, so the DELE was never committed.
  EXPECT_EQ(c.Command("QUIT"), "-ERR Server connection lost, no message was deleted on the server");
}

// The analysis spools each header; the client gets keep-alive dots while
// it runs (a clock that jumps a minute at every look).
class JumpingClock : public ProxyClock {
 public:
  // Each call moves the time on by 60 seconds, so any two readings differ by at least a minute.
  // m_now is mutable because Now is const.
  time_t Now() const override { return m_now += 60; }
  mutable time_t m_now = 1000000;
};

// No analyse callback is set, so the session analyses the scripted mailbox itself through LIST,
// UIDL and a TOP 0 per message. The keep-alive dots go on the PASS reply line after "+OK", and the
// regex allows one or more of them.
TEST_F(SessionCommands, PassThroughMailboxWithKeepAliveDots) {
  options.clock = std::make_shared<JumpingClock>();
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK 2 messages\r\n1 120\r\n2 3000\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 aaa\r\n2 bbb\r\n.\r\n")
                               .Reply("TOP 1 0", "+OK\r\nA: a\r\n\r\n.\r\n")
                               .Reply("TOP 2 0", "+OK\r\nA: b\r\n\r\n.\r\n")
                               .Reply("RETR 2", "+OK\r\nA: b\r\n\r\nbody\r\n.\r\n")
                               .Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  ASSERT_TRUE(Connect(c));
  ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
  ASSERT_EQ(c.Command("USER alice@127.0.0.1:" + std::to_string(server.port())), "+OK");
  std::string pass = c.Command("PASS s3cr3tpw");
  EXPECT_TRUE(std::regex_match(pass, std::regex(R"(\+OK\.+)"))) << pass;
  // STAT totals the server's LIST sizes, 120 + 3000 = 3120. RETR 2 gets the server's own text.
  Run(c, {
             {"STAT", "+OK 2 3120\r\n"},
             {"UIDL", "+OK Unique id list follows\r\n1 aaa\r\n2 bbb\r\n.\r\n"},
             {"RETR 2", "+OK\r\nA: b\r\n\r\nbody\r\n.\r\n"},
             {"QUIT", "+OK bye\r\n"},
         });
  EXPECT_NE(Log().find(">c . (keep alive)"), std::string::npos);
}

// With no idle allowance, the server gets a NOOP after each client command once it is connected.
// The script places them after USER, after PASS and after STAT, with none after QUIT, which makes
// three.
TEST_F(SessionCommands, IdleServerGetsANoopAfterAClientCommand) {
  options.timings.serverIdleMs = 0;
  options.analyse = [](Session&) { return true; };
  // Every client command is followed by a NOOP to the connected server.
  ASSERT_TRUE(server.Start(FakeScript()
                               .Send("+OK fake\r\n")
                               .Reply("USER alice", "+OK\r\n")
                               .Reply("NOOP", "+OK\r\n")
                               .Reply("PASS .*", "+OK\r\n")
                               .Reply("NOOP", "+OK\r\n")
                               .Reply("NOOP", "+OK\r\n")
                               .Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  ASSERT_TRUE(Connect(c));
  ASSERT_EQ(c.ReadLine(), "+OK Hollowmere");
  EXPECT_EQ(c.Command("NOOP"), "+OK");  // not connected yet: no NOOP to the server
  ASSERT_EQ(c.Command("USER alice@127.0.0.1:" + std::to_string(server.port())), "+OK");
  ASSERT_EQ(c.Command("PASS s3cr3tpw"), "+OK");
  EXPECT_EQ(c.Command("STAT"), "+OK 0 0");
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  EXPECT_TRUE(server.Finished());
  std::vector<std::string> got = server.Received();
  // Received() holds each command line the server got, so exactly three NOOP lines must be among
  // them.
  EXPECT_EQ(std::count(got.begin(), got.end(), "NOOP"), 3);
}

// The client reads the greeting and then sends nothing. After 300 ms without a command the session
// ends, with a timed-out socket error in the log.
TEST_F(SessionCommands, SilentClientLosesItsSession) {
  options.timings.clientTimeoutMs = 300;
  Pop3Client c;
  ASSERT_TRUE(Connect(c));
  EXPECT_EQ(c.ReadLine(), "+OK Hollowmere");
  EXPECT_TRUE(WaitSessionsEnded());
  EXPECT_NE(Log().find("Socket error 10060 (connection timed out) occured, session terminating"), std::string::npos);
}


// The analysis calls FilterMessage directly with two spool paths and sizes. The refusing judge
// makes the first call return false, and the throwing judge makes the second return true. Only
// when both hold does the analysis return true, which STAT answering "+OK 0 0" rather than the
// failure line confirms.
TEST_F(SessionCommands, FilterMessageAsksTheJudge) {
  auto judge = std::make_shared<hmtest::SetJudge>();
  options.judge = judge;
  // Written inside the analysis and read only after WaitSessionsEnded.
  int calls = 0;
  options.analyse = [&](Session& s) {
    judge->keep = false;
    bool a = s.FilterMessage("/spool/a.msg", 42);
    judge->throwIt = true;  // an exception keeps the message
    bool b = s.FilterMessage("/spool/b.msg", 43);
    calls = judge->calls;
    return !a && b;
  };
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn().Reply("QUIT", "+OK bye\r\n")));
  Pop3Client c;
  Login(c);
  EXPECT_EQ(c.Command("STAT"), "+OK 0 0");
  EXPECT_EQ(c.Command("QUIT"), "+OK bye");
  EXPECT_TRUE(WaitSessionsEnded());
  EXPECT_EQ(calls, 2);
  // The judge recorded the path and size of the second call, so both calls reached it.
  EXPECT_EQ(judge->lastPath, "/spool/b.msg");
  EXPECT_EQ(judge->lastSize, 43);
}

}  // namespace
