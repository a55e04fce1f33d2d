// A pattern added in the list editor is used by the next collection:
// "hmpro -headless" between a private Dovecot and Python's poplib; the
// next new message the pattern matches gets the rule's decision line
// (and one collected before the edit did not).
#include <gtest/gtest.h>

#include <filesystem>

#include "appvalues.h"
#include "headless_proxy.h"
#include "listfiles.h"
#include "pop3_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Names both the shipped list file (.sls), checked before the edit, and the user's copy (.lst)
// that Save must write.
constexpr const char* kList = "Common Spam Subject Phrases";
// The decision line expected on a message the new pattern matches: before the edit no message may
// carry it, and after the edit only the message added then.
constexpr const char* kRuleLine = "X-Hollowmere-Pro: Rule 'Spam subject phrases' detected spam";

class ListEditorE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    HM_REQUIRE(fs::exists("/usr/sbin/dovecot"), "dovecot is not installed");
    HM_REQUIRE(fs::exists("/usr/bin/python3"), "python3 is not installed");
    // The first subject already holds the word the test later adds as a pattern, so the collection
    // before the edit shows the shipped list alone does not catch it.
    dovecot.AddMessage("1000000001.M1P1.test",
                       "From: Pat Example <pat@example.org>\r\nTo: alice@example.org\r\n"
                       "Subject: Your zqxvortel parcel is waiting\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                       "Message-ID: <one@example.org>\r\n\r\nHello Alice,\r\nsee you on Friday.\r\n");
    // A control message that no pattern should mark.
    dovecot.AddMessage("1000000002.M2P1.test",
                       "From: Pat Example <pat@example.org>\r\nTo: alice@example.org\r\n"
                       "Subject: Lunch on Friday\r\nDate: Mon, 14 Dec 2026 10:05:00 +0000\r\n"
                       "Message-ID: <two@example.org>\r\n\r\nHello Alice,\r\nlunch at noon?\r\n");
    ASSERT_TRUE(dovecot.Start());
    proxy.SeedDefaults();
    ASSERT_TRUE(proxy.Start()) << proxy.Log();
    // DataRoot points at the proxy's folder, so the editor in this process reads and writes the
    // files the proxy reads; TearDown puts the old value back.
    m_oldRoot = DataRoot;
    DataRoot = proxy.Root();
  }
  void TearDown() override {
    DataRoot = m_oldRoot;
    // The proxy is stopped only if it runs, since a failed ASSERT in SetUp can leave it unstarted
    // while TearDown still runs.
    if (proxy.running()) {
      EXPECT_EQ(proxy.Stop(), 0);
    }
  }
  // Collects every message (leaving them on the server) into out/<round>.
  std::vector<std::string> Collect(const std::string& round) {
    const hmtest::TempDir& dir = proxy.dir();
    // The script only RETRs and never DELEs, so the server keeps every message, and each round
    // sees the earlier ones again, written as out-<round>/00001.eml, 00002.eml and so on.
    hmtest::WriteFile(dir / "client.py",
                      "import poplib, sys, os\n"
                      "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=60)\n"
                      "p.user(sys.argv[2]); p.pass_('secret1')\n"
                      "os.makedirs(sys.argv[3], exist_ok=True)\n"
                      "for i in range(1, p.stat()[0] + 1):\n"
                      "    lines = p.retr(i)[1]\n"
                      "    open('%s/%05d.eml' % (sys.argv[3], i), 'wb').write(b'\\r\\n'.join(lines) + b'\\r\\n')\n"
                      "print(p.quit().decode())\n");
    // The user name carries the Dovecot address and port after the "@", the form used for the
    // proxy's users throughout these tests.
    std::string user = "alice@127.0.0.1:" + std::to_string(dovecot.port());
    std::string out = dir / ("out-" + round);
    EXPECT_EQ(proxy.Run("/usr/bin/python3", {dir / "client.py", std::to_string(proxy.port()), user, out},
                        dir / "printed.txt"),
              0)
        << hmtest::ReadFile(dir / "printed.txt");
    std::vector<std::string> messages;
    for (const std::string& name : hmtest::ListDir(out)) {
      std::string text = hmtest::ReadFile(out + "/" + name);
      // Collection reports are left out, so the counts cover only the messages put on the server.
      if (text.find("Collection Report") == std::string::npos) messages.push_back(text);
    }
    return messages;
  }

  hmtest::DovecotServer dovecot;
  hmtest::HeadlessProxy proxy;
  std::string m_oldRoot;
};

TEST_F(ListEditorE2E, PatternAddedInTheEditorIsUsedByTheNextCollection) {
  std::vector<std::string> before = Collect("before");
  ASSERT_EQ(before.size(), 2u);
  for (const std::string& m : before) EXPECT_EQ(m.find(kRuleLine), std::string::npos) << m;
  // Before any edit only the shipped list exists.
  ASSERT_TRUE(fs::exists(proxy.Root() + "/rules/" + kList + ".sls"));

  // The editor as the Patterns page opens it: the shipped list, one line
  // more, saved.
  ListEditorModel editor(ListKind::Pattern);
  // With no user copy yet, Open loads the shipped list, which Source::Shipped confirms.
  ASSERT_TRUE(editor.Open(kList));
  EXPECT_EQ(editor.source(), ListEditorModel::Source::Shipped);
  std::string text = editor.text();
  // Without the newline the pattern would join the last line: "a\nb" would become
  // "a\nb*zqxvortel*\n".
  if (!text.empty() && text.back() != '\n') text += '\n';
  ASSERT_EQ(editor.Save(text + "*zqxvortel*\n", ListEditorModel::SortMode::Sorted),
            ListEditorModel::SaveResult::Saved);
  // Saving writes the user's copy next to the shipped list.
  ASSERT_TRUE(fs::exists(proxy.Root() + "/rules/" + kList + ".lst"));

  // The proxy judges each message once; the next collection brings a new
  // one with the same word.
  dovecot.AddMessage("1000000003.M3P1.test",
                     "From: Pat Example <pat@example.org>\r\nTo: alice@example.org\r\n"
                     "Subject: Second zqxvortel notice\r\nDate: Mon, 14 Dec 2026 11:00:00 +0000\r\n"
                     "Message-ID: <three@example.org>\r\n\r\nHello again.\r\n");
  std::vector<std::string> after = Collect("after");
  // Two messages from before the edit plus the new one.
  ASSERT_EQ(after.size(), 3u);
  int matched = 0;
  for (const std::string& m : after) {
    bool fresh = m.find("Second zqxvortel notice") != std::string::npos;
    bool ruled = m.find(kRuleLine) != std::string::npos;
    // The first message also has the word but was judged before the edit, so only the new one may
    // carry the rule line.
    EXPECT_EQ(fresh, ruled) << m;
    matched += ruled;
  }
  EXPECT_EQ(matched, 1) << proxy.Log();
}

}  // namespace
