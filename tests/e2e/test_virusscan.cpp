// Virus scanning in "hmpro -headless" with the program's own defaults (the
// in-process engine and the project's signatures): messages in a private
// Dovecot collected through the proxy by Python's poplib. An infected
// attachment arrives replaced by its notice, with the scan in the decision
// lines; clean messages arrive byte for byte; when the engine cannot be
// made, every message is still delivered and the log says why.
#include <gtest/gtest.h>

#include "attachment_streams.h"
#include "headless_proxy.h"
#include "mime64.h"
#include "pop3_fixtures.h"
#include "signaturefiles.h"
#include "virusscanner.h"

namespace {

// The two %s slots take the Message-Id's local part and the subject, in that order; the text has
// no blank line, so callers append further header lines and the header/body break themselves.
const char kHeader[] =
    "From: Alice Example <alice@example.org>\r\n"
    "To: Bob Example <bob@example.net>\r\n"
    "Date: Tue, 05 Mar 2024 10:00:00 +0000\r\n"
    "Message-Id: <%s@example.org>\r\n"
    "Subject: %s\r\n"
    "MIME-Version: 1.0\r\n";

// snprintf cuts the result at 1023 characters, which the short ids and subjects used here never
// reach.
std::string Header(const char* id, const char* subject) {
  char buf[1024];
  snprintf(buf, sizeof buf, kHeader, id, subject);
  return buf;
}

// The buffer holds four output characters per started group of three input bytes plus one spare
// byte, which resize then drops: 5 input bytes give (7/3)*4 = 8 characters, a 9-byte buffer, then
// 8.
std::string Base64(const std::string& data) {
  std::string out(((data.size() + 2) / 3) * 4 + 1, '\0');
  MimeEncodeStr(data.data(), out.data(), static_cast<int>(data.size()));
  out.resize(out.size() - 1);
  return out;
}

// Builds a two-part multipart/mixed message with boundary "sep": a fixed text part, then the data
// as a base64 application/octet-stream part named name, closed by "--sep--".
std::string WithAttachment(const char* id, const char* subject, const char* name, const std::string& data) {
  return Header(id, subject) +
         "Content-Type: multipart/mixed; boundary=\"sep\"\r\n\r\n"
         "--sep\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nThe file you asked for.\r\n"
         "--sep\r\nContent-Type: application/octet-stream; name=\"" +
         name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(data) + "\r\n--sep--\r\n";
}

// Each test gets its own Dovecot holding three messages (infected, clean attachment, plain text)
// and a proxy with seeded defaults; a test may change settings before it starts the proxy.
class VirusScanE2E : public ::testing::Test {
 protected:
  // The three messages are added in this order, and the tests index the collected texts the same
  // way: got[0] infected, got[1] clean attachment, got[2] plain.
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
    // A failed ASSERT can end a test before the proxy starts, so Stop is called only for a running
    // proxy; a clean exit must return 0.
    if (proxy.running()) {
      EXPECT_EQ(proxy.Stop(), 0);
    }
  }

  bool SetAntivirus(const std::string& name, const std::string& value) {
    // Writes one value under /antivirus in the user's hmpro settings through the twreg tool; true
    // only when twreg exits with status 0.
    return proxy.Run(hmtest::BinPath("twreg"), {"set", "user", "hmpro", "/antivirus", name, value}, {}, 60000) == 0;
  }

  // Collects every message; the texts the client got, in order.
  std::vector<std::string> Collect() {
    const hmtest::TempDir& dir = proxy.dir();
    std::string user = "alice@127.0.0.1:" + std::to_string(dovecot.port());
    // poplib_collect.py logs in as alice at this Dovecot's port through the proxy and writes each
    // message to dir/out; its printed output goes to printed.txt and is shown if it fails. EXPECT
    // rather than ASSERT lets the caller's size check report the proxy log.
    EXPECT_EQ(proxy.Run("/usr/bin/python3", {hmtest::FixturePath("poplib_collect.py"), std::to_string(proxy.port()), user, dir / "out"},
                        dir / "printed.txt"),
              0)
        << hmtest::ReadFile(dir / "printed.txt");
    std::vector<std::string> got;
    for (const std::string& name : hmtest::ListDir(dir / "out")) {
      std::string text = hmtest::ReadFile(dir / "out/" + name);
      // The proxy adds its own collection report to the mailbox; it is recognised by its Subject
      // line and left out, so only the server's messages are counted.
      if (text.find("\r\nSubject: Hollowmere Pro Collection Report\r\n") == std::string::npos) got.push_back(text);
    }
    return got;
  }

  hmtest::DovecotServer dovecot;
  hmtest::HeadlessProxy proxy;
  std::string infected, cleanAttachment, plain;
};

// Default settings: the in-process engine must strip the EICAR attachment from the first message
// and pass the other two byte for byte.
TEST_F(VirusScanE2E, InfectedAttachmentReplacedCleanMessagesUntouched) {
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  std::vector<std::string> got = Collect();
  ASSERT_EQ(got.size(), 3u) << proxy.Log();
  const std::string& cleaned = got[0];
  // The whole encoded test file is searched for, so any surviving copy of the attachment body
  // fails the test.
  EXPECT_EQ(cleaned.find(Base64(EicarTestFile())), std::string::npos) << "the virus was delivered";
  EXPECT_NE(cleaned.find("Content-Type: text/plain; charset=us-ascii;\r\n"
                         "\tname=\"Removed Attachment (tool.bin).txt\"\r\n"),
            std::string::npos)
      << cleaned;
  // The notice text that takes the attachment's place, naming the file and the signature found.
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
  // An empty folder as SignaturePath leaves the engine without signatures, so it cannot be
  // created; messages must still flow, unaltered.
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

// A settings file that was not seeded from default.dat (written by twreg
// before the first start) has no "VirusEngine"; one copied from elsewhere
// may name the on-access mode, which has no scanner behind it here. Either
// way the engine scans: no virus reaches the client.
TEST(EngineModeE2E, NoModeScansNothing) {
  // One row per way a settings file can lack a usable VirusEngine value.
  struct Row {
    const char* what;
    bool seeded;
    const char* mode;  // "VirusEngine", null: none stored
  } rows[] = {
      {"a settings file without VirusEngine", false, nullptr},
      {"VirusEngine 2", true, "2"},
  };
  // Each row gets its own server and proxy, built and destroyed inside the loop, so the rows share
  // no state.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    hmtest::DovecotServer dovecot;
    hmtest::HeadlessProxy proxy;
    for (int i = 0; i < 10; ++i) {
      // Ids 20 to 29 give ten distinct file names, such as "10000000" + "20" =
      // "1000000020.M20P1.test", and attachment names tool20.com to tool29.com.
      const std::string id = std::to_string(20 + i);
      dovecot.AddMessage("10000000" + id + ".M" + id + "P1.test",
                         WithAttachment(id.c_str(), "The tool", ("tool" + id + ".com").c_str(), EicarTestFile()));
    }
    ASSERT_TRUE(dovecot.Start());
    // The unseeded row runs with no default.dat values at all and, as its mode is null, no twreg
    // write either.
    if (row.seeded) proxy.SeedDefaults();
    if (row.mode) {
      ASSERT_EQ(proxy.Run(hmtest::BinPath("twreg"), {"set", "user", "hmpro", "/antivirus", "VirusEngine", row.mode},
                          {}, 60000),
                0);
    }
    ASSERT_TRUE(proxy.Start()) << proxy.Log();
    const hmtest::TempDir& dir = proxy.dir();
    std::string user = "alice@127.0.0.1:" + std::to_string(dovecot.port());
    ASSERT_EQ(proxy.Run("/usr/bin/python3",
                        {hmtest::FixturePath("poplib_collect.py"), std::to_string(proxy.port()), user, dir / "out"},
                        dir / "printed.txt"),
              0)
        << hmtest::ReadFile(dir / "printed.txt");
    int messages = 0;
    for (const std::string& name : hmtest::ListDir(dir / "out")) {
      std::string text = hmtest::ReadFile(dir / "out/" + name);
      if (text.find("\r\nSubject: Hollowmere Pro Collection Report\r\n") != std::string::npos) continue;
      ++messages;
      EXPECT_EQ(text.find(Base64(EicarTestFile())), std::string::npos) << "the virus was delivered";
      // Every delivered message must name the signature found, which shows each one was scanned,
      // not only that the payload was absent.
      EXPECT_NE(text.find("\tProject.Test.EICAR\r\n"), std::string::npos) << text;
    }
    EXPECT_EQ(messages, 10) << proxy.Log();
    const std::string log = proxy.Log();
    // Only the row that stored mode 2 logs why that mode was set aside; both rows must end in SAVI
    // mode.
    if (row.mode) {
      EXPECT_NE(log.find("virus: Engine mode 2 needs an on-access scanner, which this system does not have"),
                std::string::npos)
          << log;
    }
    EXPECT_NE(log.find("virus: Running in SAVI mode"), std::string::npos) << log;
    // No fixture TearDown covers this test, so each row's proxy is stopped here, before the next
    // row builds its own.
    EXPECT_EQ(proxy.Stop(), 0);
  }
}

// Attachments the scanner cannot scan whole, and names it must encode,
// met as a user meets them: collected through the proxy. Nothing that
// could not be scanned reaches the client; each such part stands replaced
// by the precaution's notice.
class UnscannableE2E : public ::testing::Test {
 protected:
  // present and absent are substrings searched for in the message the client got for that row.
  struct Row {
    const char* what;
    std::string message;
    std::vector<std::string> present;  // in the message the client got
    std::vector<std::string> absent;
  };

  void TearDown() override {
    if (proxy.running()) {
      EXPECT_EQ(proxy.Stop(), 0);
    }
  }

  std::vector<std::string> Collect() {
    const hmtest::TempDir& dir = proxy.dir();
    std::string user = "alice@127.0.0.1:" + std::to_string(dovecot.port());
    EXPECT_EQ(proxy.Run("/usr/bin/python3",
                        {hmtest::FixturePath("poplib_collect.py"), std::to_string(proxy.port()), user, dir / "out"},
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
};

// levels containers, each in the one before, around the part inner.
std::string DeepMultipart(int levels, const std::string& inner) {
  std::string body = inner;
  for (int i = levels; i > 0; --i) {
    const std::string d = "n" + std::to_string(i) + "x";
    body = "Content-Type: multipart/mixed; boundary=\"" + d + "\"\r\n\r\n--" + d + "\r\n" + body + "--" + d + "--\r\n";
  }
  return body;
}

// levels enclosed messages, each in the one before, around the part inner.
std::string DeepEnclosed(int levels, const std::string& inner) {
  // Each level puts an enclosed message's header "Subject: level" directly before the inner part's
  // own header lines, so those lines join the enclosed header block; 120 levels give 120
  // message/rfc822 wrappers.
  std::string body = inner;
  for (int i = levels; i > 0; --i) body = "Content-Type: message/rfc822\r\n\r\nSubject: level\r\n" + body;
  return body;
}

// A single base64 part with no delimiters; callers supply the boundary lines around it.
std::string Attachment(const char* name, const std::string& data) {
  return std::string("Content-Type: application/octet-stream; name=\"") + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(data) + "\r\n";
}

// The expected precaution sentence, e.g. name "x.com" and error 7 give "Attachment "x.com" has
// been quarantined as a precaution due to internal error 7 during scanning.".
std::string Precaution(const std::string& name, int error) {
  return "Attachment \"" + name + "\" has been quarantined as a precaution due to internal error " +
         std::to_string(error) + " during scanning.\r\n";
}

TEST_F(UnscannableE2E, NothingUnscannedReachesTheClient) {
  HM_REQUIRE(hmtest::HaveClamTestFiles(), "clamav-testfiles");
  const std::string eicar = EicarTestFile();
  // A 40-character prefix of the encoded test file is enough to show that its body was not passed
  // through.
  const std::string b64 = Base64(eicar).substr(0, 40);
  // The 300 and 120 nesting levels both lie past the 100 levels named in the log check below; the
  // zip row accepts any error number, as libclamav's limit decides it.
  std::vector<Row> rows = {
      {"EICAR behind 300 nested multiparts",
       Header("11", "deep") + DeepMultipart(300, Attachment("deep.com", eicar)),
       {Precaution("unnamed.att", kScanErrorNesting)}, {b64}},
      {"EICAR behind 120 nested enclosed messages",
       Header("12", "forwarded") + DeepEnclosed(120, Attachment("fw.com", eicar)),
       {Precaution("unnamed.att", kScanErrorNesting)}, {b64}},
      {"a file in zips nested deeper than libclamav unpacks",
       Header("13", "zips") + "Content-Type: multipart/mixed; boundary=\"z\"\r\n\r\n--z\r\n" +
           Attachment("deep.zip", hmtest::NestedZips("a.txt", "what lies here was never looked at", 20)) + "--z--\r\n",
       {"has been quarantined as a precaution due to internal error"}, {}},
      {"a name that is not ASCII",
       Header("14", "name") + "Content-Type: multipart/mixed; boundary=\"a\"\r\n\r\n--a\r\n" +
           Attachment("r\xc3\xa9sum\xc3\xa9.com", eicar) + "--a--\r\nepilogue\r\n",
       {"Content-Type: text/plain; charset=utf-8;\r\n\tname=\"=?utf-8?B?",
        "\tfilename*=utf-8''Removed%20Attachment%20%28r%C3%A9sum%C3%A9.com%29.txt\r\n",
        "Attachment \"r\xc3\xa9sum\xc3\xa9.com\" has been removed", "--a--\r\nepilogue\r\n"},
       {b64}},
  };
  // The raw test program is sent unencoded with Content-Transfer-Encoding binary; it must still be
  // recognised by its signature name.
  rows.push_back({"the test program as a raw binary part",
                  Header("15", "binary") + "Content-Type: multipart/mixed; boundary=\"r\"\r\n\r\n--r\r\n"
                  "Content-Type: application/octet-stream; name=\"clam.exe\"\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                      hmtest::ClamTestFile("clam.exe") + "\r\n--r--\r\n",
                  {"\tProject.Test.ClamExe\r\n"}, {}});
  // Names run "1000000010" to "1000000014", so the server order follows row order and got[i]
  // matches rows[i].
  for (size_t i = 0; i < rows.size(); ++i)
    dovecot.AddMessage("100000001" + std::to_string(i) + ".M" + std::to_string(i) + "P1.test", rows[i].message);
  ASSERT_TRUE(dovecot.Start());
  proxy.SeedDefaults();
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  std::vector<std::string> got = Collect();
  ASSERT_EQ(got.size(), rows.size()) << proxy.Log();
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    for (const auto& p : rows[i].present) EXPECT_NE(got[i].find(p), std::string::npos) << p << "\n" << got[i];
    for (const auto& a : rows[i].absent) EXPECT_EQ(got[i].find(a), std::string::npos) << a;
  }
  const std::string log = proxy.Log();
  EXPECT_NE(log.find("containers nested deeper than 100 levels"), std::string::npos) << log;
  EXPECT_NE(log.find("virus: libclamav stopped at its limit (Heuristics.Limits.Exceeded.MaxRecursion)"),
            std::string::npos);
  // Non-ASCII bytes of a name must appear in the log escaped as \xc3-style text; the next check
  // requires that no raw bytes appear.
  EXPECT_NE(log.find("component r\\xc3\\xa9sum\\xc3\\xa9.com contains Project.Test.EICAR virus"), std::string::npos);
  EXPECT_EQ(log.find("r\xc3\xa9sum"), std::string::npos) << "a raw name in the log";
  // The epilogue text after the closing delimiter must not be scanned as an unnamed part.
  EXPECT_EQ(log.find("virus: Scanning unnamed.att"), std::string::npos) << "a part after the closing delimiter";
}

}  // namespace
