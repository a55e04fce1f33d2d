// The remote log service's command lines: the stamp of a greeting, the
// exact AUTH and PASS lines, FILT, SEND and its size answer, "+DAY", and
// the days of a LIST answer.
#include <gtest/gtest.h>

#include "remoteprotocol.h"

namespace {

TEST(RemoteProtocol, ChallengeStamp) {
  const struct {
    const char* greeting;
    StampKind kind;
    const char* stamp;
  } rows[] = {
      {"+OK ready <1896.697170952@dbc.mtview.ca.us> and more", StampKind::Found,
       "<1896.697170952@dbc.mtview.ca.us>"},
      {"+OK ready", StampKind::None, ""},
      {"", StampKind::None, ""},
      {"+OK <>", StampKind::Found, "<>"},
      {"+OK <abc", StampKind::Malformed, ""},  // no ">": no login at all
      {"+OK > <abc", StampKind::Malformed, ""},
      {"+OK <a<b> x>", StampKind::Found, "<a<b>"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.greeting);
    ChallengeStamp s = ParseChallengeStamp(r.greeting);
    EXPECT_EQ(s.kind, r.kind);
    EXPECT_EQ(s.stamp, r.stamp);
  }
  // A stamp of 127 characters is taken; one of 128 is not.
  std::string fits = "<" + std::string(125, 'a') + ">";
  EXPECT_EQ(ParseChallengeStamp("+OK " + fits).kind, StampKind::Found);
  EXPECT_EQ(ParseChallengeStamp("+OK <" + std::string(126, 'a') + ">").kind, StampKind::Malformed);
}

TEST(RemoteProtocol, AuthIsTheLowerCaseMd5OfStampAndPassword) {
  // The digest of the well-known APOP example.
  EXPECT_EQ(AuthCommand("<1896.697170952@dbc.mtview.ca.us>", "tanstaaf"),
            "AUTH c4c9334bac560ecc979e58001b3e22fb");
}

TEST(RemoteProtocol, PassIsThePasswordScrambledWithTheKey) {
  // 'a' + 'h' = C9, XOR 'a' = A8; 'b' + 'r' = D4, XOR 'b' = B6.
  EXPECT_EQ(PassCommand("ab", "harbour"), "PASS A8B6");
  EXPECT_EQ(PassCommand("", "harbour"), "PASS ");
}

TEST(RemoteProtocol, FiltAndSend) {
  EXPECT_EQ(FiltCommand(255), "FILT ff");
  EXPECT_EQ(FiltCommand(12), "FILT c");
  EXPECT_EQ(FiltCommand(1), "FILT 1");
  EXPECT_EQ(SendCommand({2003, 12, 5}, 40123), "SEND tw031205.log 40123");
  EXPECT_EQ(SendCommand({2049, 1, 2}, 1), "SEND tw490102.log 1");
}

TEST(RemoteProtocol, SendSize) {
  const struct {
    const char* answer;
    uint32_t size;
  } rows[] = {
      {"+OK 12345", 12345},
      {"-ERR", 0},
      {"+OK", 0},  // shorter than five characters
      {"", 0},
      {"+OK    77 bytes", 77},
      {"+OK x12", 0},
      {"+OK 4294967295", 4294967295u},
      {"+OK 4294967296", 4294967295u},  // clamped
      {"+OK 99999999999999999999999999", 4294967295u},
      {"+OKAY12", 0},
      {"12345678", 5678},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.answer);
    EXPECT_EQ(ParseSendSize(r.answer), r.size);
  }
}

TEST(RemoteProtocol, LinesOfTheLiveTailAndTheList) {
  EXPECT_TRUE(IsDayNotice("+DAY"));
  EXPECT_TRUE(IsDayNotice("+day 031206"));
  EXPECT_TRUE(IsDayNotice("+DaYs"));
  EXPECT_FALSE(IsDayNotice("+DA"));
  EXPECT_FALSE(IsDayNotice("-ERR day"));
  EXPECT_TRUE(LoginAccepted("+OK"));
  EXPECT_TRUE(LoginAccepted("+"));
  EXPECT_FALSE(LoginAccepted("-ERR"));
  EXPECT_FALSE(LoginAccepted(""));
  EXPECT_TRUE(IsListEnd("."));
  EXPECT_FALSE(IsListEnd(". "));
  EXPECT_FALSE(IsListEnd(".."));
}

TEST(RemoteProtocol, DaysOfTheList) {
  std::vector<std::string> names = {"tw031205.log", "TW031204.LOG", "readme.txt", "../tw031203.log",
                                    "a/tw031202.log",  "tw-1-1-1.log", "tw031399.log", "tw031204.log",
                                    "tw0312051.log",   "hm031201.log"};
  std::vector<tw::LogDate> days = RemoteLogDays(names);
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0], (tw::LogDate{2003, 12, 5}));
  EXPECT_EQ(days[1], (tw::LogDate{2003, 12, 4}));
}

}  // namespace
