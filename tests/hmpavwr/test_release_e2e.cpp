// Release end to end: a spam message that a collection through "hmpro
// -headless" deleted on a private Dovecot and archived is copied with the
// archive viewer's model from its band's day file to the pending queue,
// and the next collection delivers it, byte for byte as the server held
// it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "archivefilemessagesource.h"
#include "copymessages.h"
#include "foldermessagesource.h"
#include "headless_proxy.h"
#include "pop3_fixtures.h"

using namespace avwr;

namespace fs = std::filesystem;
using hmtest::Pop3Client;

namespace {

// Rated spam by the shipped rules' subject phrases; a body line that
// starts with "." is stuffed on the way.
const std::string kSpam =
    "From: Bargains <deals@shop.example>\r\n"
    "To: alice@example.org\r\n"
    "Subject: Act now: limited time offer\r\n"
    "Date: Wed, 01 Jan 2003 10:00:00 +0000\r\n"
    "Message-ID: <release-1@shop.example>\r\n"
    "\r\n"
    "Everything must go.\r\n"
    ".hidden dot line\r\n"
    "From the shop, with love\r\n";

const std::string kSpamId = "Message-ID: <release-1@shop.example>";

// One collection by a client: the raw RETR answers (stuffed, with their
// "." line) of every message offered.
std::vector<std::string> Collect(int port, const std::string& user) {
  std::vector<std::string> out;
  Pop3Client c;
  if (!c.Connect(port) || c.ReadLine().rfind("+OK", 0) != 0) return out;
  c.Command("USER " + user);
  if (c.Command("PASS secret1").rfind("+OK", 0) != 0) return out;
  const std::string stat = c.Command("STAT");
  const int n = std::atoi(stat.c_str() + 4);
  for (int i = 1; i <= n; ++i) {
    if (c.Command("RETR " + std::to_string(i)).rfind("+OK", 0) != 0) break;
    out.push_back(c.ReadMultiLine());
  }
  c.Command("QUIT");
  return out;
}

}  // namespace

TEST(ReleaseE2E, AnArchivedSpamReleasedToThePendingQueueIsDeliveredUnchanged) {
  hmtest::DovecotServer dovecot;
  dovecot.AddMessage("1000000001.M1P1.test", kSpam);
  ASSERT_TRUE(dovecot.Start()) << dovecot.Log();
  // What the server holds.
  std::vector<std::string> held = Collect(dovecot.port(), "alice");
  ASSERT_EQ(held.size(), 1u);

  hmtest::HeadlessProxy proxy;
  // The shipped settings, but spam (bands 3 to 5) deleted on the server
  // after its archive copy, and no band rewriting a subject (which also
  // adds the decision lines): the archive then holds what the server held.
  proxy.SeedDefaults();
  for (int band = 1; band <= 5; ++band) {
    ASSERT_TRUE(proxy.Set("Subject" + std::to_string(band), "0"));
    if (band >= 3) {
      ASSERT_TRUE(proxy.Set("AllowThrough" + std::to_string(band), "0"));
    }
  }
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  const std::string user = "alice@127.0.0.1:" + std::to_string(dovecot.port());

  // The first collection: the spam is deleted on the server and archived.
  // (The collection report that names it may come.)
  for (const std::string& m : Collect(proxy.port(), user))
    EXPECT_EQ(m.find(kSpamId), std::string::npos) << "the spam was delivered";
  EXPECT_TRUE(Collect(dovecot.port(), "alice").empty()) << "the spam stays on the server";

  // The viewer's model, in the proxy's roots (the message numbers).
  std::vector<std::unique_ptr<hmtest::ScopedEnv>> env;
  for (const std::string& entry : proxy.env()) {
    const size_t eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (name.rfind("XDG_", 0) == 0 || name.rfind("HOLLOWMERE_", 0) == 0 || name == "HOME")
      env.push_back(std::make_unique<hmtest::ScopedEnv>(name.c_str(), entry.c_str() + eq + 1));
  }
  FolderMessageSource pending(proxy.Root() + "/pending/", "*.msg", "msg%05x.msg");
  int released = 0;
  for (int band = 1; band <= 5; ++band) {
    ArchiveFileMessageSource archive(proxy.Root() + "/archive/rating" + std::to_string(band), "jq*.txt");
    archive.Exists();
    archive.Open();
    std::vector<ListedMessage> spam;
    for (int i = 0; i < archive.Count(); ++i)
      if (auto m = archive.GetMessage(i); m && m->subject.find("limited time offer") != std::string::npos)
        spam.push_back(*m);
    released += CopyMessagesTo(pending, archive, spam, TransferMode::Copy).copied;
  }
  ASSERT_EQ(released, 1) << proxy.Log();

  // The next collection delivers it as the server held it.
  std::vector<std::string> second = Collect(proxy.port(), user);
  int found = 0;
  for (const std::string& m : second)
    if (m.find(kSpamId) != std::string::npos) {
      ++found;
      EXPECT_EQ(m, held[0]);
    }
  EXPECT_EQ(found, 1) << proxy.Log();
  EXPECT_EQ(proxy.Stop(), 0);
}
