// Settings that cannot be saved: hmpro -headless whose message numbers
// cannot be saved delivers every message as it is on the server
// (unchecked, as a spool file that cannot be made leaves a message), and
// says so once in its log, in words, not only once a message.
#include <gtest/gtest.h>

#include <filesystem>

#include "headless_proxy.h"
#include "pop3_fixtures.h"

namespace fs = std::filesystem;

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(UnsavedSettings, MailIsDeliveredUncheckedAndTheUserIsToldOnce) {
  const std::string good =
      "From: a@example.test\r\nTo: alice@example.test\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
      "Message-ID: <1@example.test>\r\nSubject: good\r\n\r\nhello\r\n";
  const std::string bare = "From: b@example.test\r\nSubject: bare\r\n\r\nbuy\r\n";
  hmtest::DovecotServer dovecot;
  for (int n = 0; n < 3; ++n) {
    dovecot.AddMessage(std::to_string(1000000000 + 2 * n) + ".M1P1.test", good);
    dovecot.AddMessage(std::to_string(1000000001 + 2 * n) + ".M2P1.test", bare);
  }
  ASSERT_TRUE(dovecot.Start());
  hmtest::HeadlessProxy proxy;
  proxy.SeedDefaults();
  // The counter's settings file cannot be written (a folder stands in its
  // place): no message number can be saved.
  fs::create_directories(proxy.dir() / "common/config/global_sys.dat");
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  hmtest::Pop3Client c;
  ASSERT_TRUE(c.Connect(proxy.port()));
  EXPECT_EQ(c.ReadLine(), "+OK Hollowmere");
  EXPECT_EQ(c.Command("USER alice@127.0.0.1:" + std::to_string(dovecot.port())), "+OK");
  EXPECT_EQ(c.Command("PASS secret1").rfind("+OK", 0), 0u);
  EXPECT_EQ(c.Command("STAT").rfind("+OK 6 ", 0), 0u) << "no report can be named";
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(c.Command("RETR " + std::to_string(i)).rfind("+OK", 0), 0u);
    EXPECT_EQ(c.ReadMultiLine(), (i % 2 ? good : bare) + ".\r\n") << "delivered as it is on the server";
  }
  EXPECT_EQ(c.Command("QUIT").rfind("+OK", 0), 0u);
  EXPECT_EQ(proxy.Stop(), 0);
  EXPECT_EQ(dovecot.MessageCount(), 6u) << "nothing deleted";
  const std::string log = proxy.Log();
  EXPECT_EQ(Count(log, "Settings cannot be saved in " + proxy.dir().path() + "/common/config (Is a directory)"), 1u)
      << log;
  EXPECT_GE(Count(log, "Unable to draw a message number"), 6u) << log;
}

}  // namespace
