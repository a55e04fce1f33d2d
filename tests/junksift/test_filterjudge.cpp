// A session that judges with the real filter: a rejected message is
// deleted on the server during the analysis and its archive copy reaches
// the day file only when the server confirms QUIT; any other end leaves the
// day files as they were and no temporary file behind.
#include <gtest/gtest.h>

#include "filterconfig.h"
#include "filterjudge.h"
#include "session_harness.h"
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

TEST_F(FilterSession, QuitTheServerRefusesDropsTheCopies) {
  std::string header = "From: b@example.test\r\nSubject: REJECT me\r\n\r\n";
  FakePop3 server;
  ASSERT_TRUE(server.Start(FakeScript::LoggedIn()
                               .Reply("LIST", "+OK\r\n1 " + std::to_string(kSpam.size()) + "\r\n.\r\n")
                               .Reply("UIDL", "+OK\r\n1 a\r\n.\r\n")
                               .Reply("TOP 1 0", "+OK\r\n" + header + ".\r\n")
                               .Reply("RETR 1", "+OK\r\n" + kSpam + ".\r\n")
                               .Reply("DELE 1", "+OK\r\n")
                               .Reply("QUIT", "-ERR not now\r\n")));
  {
    Pop3Client c;
    Login(c, server.port());
    EXPECT_EQ(c.Command("STAT"), "+OK 0 0");
    EXPECT_EQ(c.Command("QUIT"), "-ERR not now");
  }
  ASSERT_TRUE(WaitSessionsEnded());
  EXPECT_EQ(hmtest::ReadFile(archive + today), "earlier\r\n.\r\n");
  EXPECT_EQ(ArchiveFiles(), std::vector<std::string>{today});
}

}  // namespace
