// Virus scanning in "hmpro -headless" with the program's own defaults (the
// in-process engine and the project's signatures): messages in a private
// Dovecot collected through the proxy by Python's poplib. An infected
// attachment arrives replaced by its notice, with the scan in the decision
// lines; clean messages arrive byte for byte; when the engine cannot be
// made, every message is still delivered and the log says why.
#include <gtest/gtest.h>

#include "headless_proxy.h"
#include "mime64.h"
#include "pop3_fixtures.h"
#include "signaturefiles.h"

namespace {

const char kHeader[] =
    "From: Alice Example <alice@example.org>\r\n"
    "To: Bob Example <bob@example.net>\r\n"
    "Date: Tue, 05 Mar 2024 10:00:00 +0000\r\n"
    "Message-Id: <%s@example.org>\r\n"
    "Subject: %s\r\n"
    "MIME-Version: 1.0\r\n";

std::string Header(const char* id, const char* subject) {
  char buf[1024];
  snprintf(buf, sizeof buf, kHeader, id, subject);
  return buf;
}

std::string Base64(const std::string& data) {
  std::string out(((data.size() + 2) / 3) * 4 + 1, '\0');
  MimeEncodeStr(data.data(), out.data(), static_cast<int>(data.size()));
  out.resize(out.size() - 1);
  return out;
}

std::string WithAttachment(const char* id, const char* subject, const char* name, const std::string& data) {
  return Header(id, subject) +
         "Content-Type: multipart/mixed; boundary=\"sep\"\r\n\r\n"
         "--sep\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nThe file you asked for.\r\n"
         "--sep\r\nContent-Type: application/octet-stream; name=\"" +
         name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(data) + "\r\n--sep--\r\n";
}

class VirusScanE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    infected = WithAttachment("1", "The tool you asked for", "tool.bin", EicarTestFile());
    cleanAttachment = WithAttachment("2", "Minutes", "minutes.txt", "Minutes of the Tuesday meeting.\r\n");
    plain = Header("3", "Lunch") + "Content-Type: text/plain; charset=us-ascii\r\n\r\nSee you at noon.\r\n";
    dovecot.AddMessage("1000000001.M1P1.test", infected);
    dovecot.AddMessage("1000000002.M2P1.test", cleanAttachment);
    dovecot.AddMessage("1000000003.M3P1.test", plain);
    ASSERT_TRUE(dovecot.Start());
    proxy.SeedDefaults();
  }
  void TearDown() override {
    if (proxy.running()) {
      EXPECT_EQ(proxy.Stop(), 0);
    }
  }

  bool SetAntivirus(const std::string& name, const std::string& value) {
    return proxy.Run(hmtest::BinPath("twreg"), {"set", "user", "hmpro", "/antivirus", name, value}, {}, 60000) == 0;
  }

  // Collects every message; the texts the client got, in order.
  std::vector<std::string> Collect() {
    const hmtest::TempDir& dir = proxy.dir();
    std::string user = "alice@127.0.0.1:" + std::to_string(dovecot.port());
    EXPECT_EQ(proxy.Run("/usr/bin/python3", {hmtest::FixturePath("poplib_collect.py"), std::to_string(proxy.port()), user, dir / "out"},
                        dir / "printed.txt"),
              0)
        << hmtest::ReadFile(dir / "printed.txt");
    std::vector<std::string> got;
    for (const std::string& name : hmtest::ListDir(dir / "out")) {
      std::string text = hmtest::ReadFile(dir / "out/" + name);
      if (text.find("\r\nSubject: Hollowmere Pro Collection Report\r\n") == std::string::npos) got.push_back(text);
    }
    return got;
  }

  hmtest::DovecotServer dovecot;
  hmtest::HeadlessProxy proxy;
  std::string infected, cleanAttachment, plain;
};

TEST_F(VirusScanE2E, InfectedAttachmentReplacedCleanMessagesUntouched) {
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  std::vector<std::string> got = Collect();
  ASSERT_EQ(got.size(), 3u) << proxy.Log();
  const std::string& cleaned = got[0];
  EXPECT_EQ(cleaned.find(Base64(EicarTestFile())), std::string::npos) << "the virus was delivered";
  EXPECT_NE(cleaned.find("Content-Type: text/plain; charset=us-ascii;\r\n"
                         "\tname=\"Removed Attachment (tool.bin).txt\"\r\n"),
            std::string::npos)
      << cleaned;
  EXPECT_NE(cleaned.find("ALERT - Hollowmere Pro Virus Scanner - ALERT\r\n\r\n"
                         "Attachment \"tool.bin\" has been removed due to the following types\r\n"
                         "of virus being found:\r\n\r\n\tProject.Test.EICAR\r\n"),
            std::string::npos)
      << cleaned;
  EXPECT_NE(cleaned.find("The file you asked for.\r\n"), std::string::npos) << "the clean part stays";
  // The scan in the decision lines.
  size_t decision = cleaned.find("X-Hollowmere-Pro: ");
  ASSERT_NE(decision, std::string::npos) << cleaned;
  EXPECT_NE(cleaned.find("\tInfected attachment removed", decision), std::string::npos) << cleaned;
  EXPECT_EQ(got[1], cleanAttachment);
  EXPECT_EQ(got[2], plain);
  std::string log = proxy.Log();
  EXPECT_NE(log.find("virus: Running in SAVI mode"), std::string::npos);
  EXPECT_NE(log.find("contains Project.Test.EICAR virus"), std::string::npos) << log;
}

TEST_F(VirusScanE2E, NothingIsLostWhenTheScannerFails) {
  hmtest::TempDir empty;
  ASSERT_TRUE(SetAntivirus("SignaturePath", empty.path()));
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  std::vector<std::string> got = Collect();
  ASSERT_EQ(got.size(), 3u) << proxy.Log();
  EXPECT_EQ(got[0], infected) << "delivered as it came: the scan failed open";
  EXPECT_EQ(got[1], cleanAttachment);
  EXPECT_EQ(got[2], plain);
  EXPECT_NE(proxy.Log().find("virus: Unable to instantiate Sophos SAVI object, error 80040154"), std::string::npos)
      << proxy.Log();
}

}  // namespace
