// Tests of the scanner object: settings and their defaults, start-up
// lines, the engine object's life and options, the notification sink,
// and the retrying delete and move of workfiles.
#include "platform/wsaerrors.h"
#include "virusscanner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "scanner_env.h"
#include "workfiles.h"

namespace {

using Key = CRegistry;

// write fills the settings key; a null write leaves the key absent. check gets the scanner and the
// environment's data folder. logLine is searched as a substring of the log.
struct SettingsCase {
  const char* what;
  std::function<void(Key&)> write;  // null: no key at all
  std::function<void(const VirusScanner&, const std::string& data)> check;
  const char* logLine;  // must be in the log
};

// Each case gets a fresh ScannerEnv, writes its settings before the scanner is constructed, and
// then checks the values the scanner read. Every case also needs the state folder to exist, and a
// quarantine folder with mode 0700 when quarantine is on.
TEST(VirusScannerSettings, DefaultsReadOrderAndStartupLines) {
  const SettingsCase cases[] = {
      {"key missing: every default", nullptr,
       [](const VirusScanner& s, const std::string& data) {
         EXPECT_EQ(s.EngineMode(), kEngineSavi) << "the engine: there is no on-access scanner";
         EXPECT_TRUE(s.ScanEnabled());
         EXPECT_FALSE(s.Quarantine());
         // With no QuarantinePath set, the quarantine folder defaults to the state folder under
         // the data folder.
         EXPECT_EQ(s.QuarantineFolder(), data + "/state");
         EXPECT_EQ(s.MimeTypes(), std::vector<std::string>{"text/plain"});
         EXPECT_TRUE(s.MacVirusCheck());
         EXPECT_FALSE(s.PassLockedArchives());
         EXPECT_TRUE(s.ScanArchives());
         EXPECT_FALSE(s.UpdateEnabled());
         EXPECT_TRUE(s.FullScan());
         EXPECT_EQ(s.UpdateFrom(), "*@sophos.com");
         EXPECT_EQ(s.UpdateSubject(), "Sophos Anti-Virus IDE alert:*");
         EXPECT_EQ(s.UpdateCommand(), "");
         EXPECT_FALSE(s.LeaveWorkfile());
         EXPECT_EQ(s.SweepPath(), tw::ProgramFolder());
         EXPECT_EQ(s.SignaturePath(), tw::ProgramFolder() + "/signatures");
       },
       "virus: Running in SAVI mode"},
      {"\"Engine\" wins over \"VirusEngine\"",
       [](Key& k) {
         k.SetValue("VirusEngine", 0);
         k.SetValue("Engine", 1);
         k.SetValue("SweepPath", "/no/such/folder/");
       },
       [](const VirusScanner& s, const std::string&) { EXPECT_EQ(s.EngineMode(), kEngineSweep); },
       "virus: sweep.exe not present in /no/such/folder, scanning inactive"},
      {"VirusEngine 0", [](Key& k) { k.SetValue("VirusEngine", 0); },
       [](const VirusScanner& s, const std::string&) {
         EXPECT_EQ(s.EngineMode(), kEngineSavi);
         // Constructing the scanner does not create the engine, so HasSavi is still false here.
         EXPECT_FALSE(s.HasSavi()) << "made at the first message scan";
       },
       "virus: Running in SAVI mode"},
      {"sweep mode with the shipped sweep", [](Key& k) { k.SetValue("VirusEngine", 1); },
       [](const VirusScanner& s, const std::string&) { EXPECT_EQ(s.EngineMode(), kEngineSweep); },
       "virus: Running in sweep.exe mode"},
      {"QuarantinePath loses exactly one trailing separator",
       [](Key& k) {
         k.SetValue("Quarantine", true);
         // "/q//" must become "/q/": one trailing separator removed, not all.
         k.SetValue("QuarantinePath", (std::string(getenv("XDG_DATA_HOME")) + "/q//").c_str());
       },
       [](const VirusScanner& s, const std::string&) {
         EXPECT_TRUE(s.Quarantine());
         EXPECT_EQ(s.QuarantineFolder(), std::string(getenv("XDG_DATA_HOME")) + "/q/");
       },
       "virus: Quarantine enabled to "},
      {"MimeTypes stored empty: nothing copied through", [](Key& k) { k.SetValue("MimeTypes", std::vector<std::string>{}); },
       [](const VirusScanner& s, const std::string&) { EXPECT_TRUE(s.MimeTypes().empty()); }, ""},
      {"every value read",
       [](Key& k) {
         k.SetValue("Scan", false);
         k.SetValue("MimeTypes", std::vector<std::string>{"text/*", "image/gif"});
         k.SetValue("MacVirusCheck", false);
         k.SetValue("PassLockedArchives", true);
         k.SetValue("ScanArchives", false);
         k.SetValue("UpdateEnabled", true);
         k.SetValue("FullScan", false);
         k.SetValue("UpdateFrom", "*@av.example");
         k.SetValue("UpdateSubject", "Alert*");
         k.SetValue("UpdateCommand", "/bin/true now");
         k.SetValue("LeaveWorkfile", true);
         k.SetValue("SignaturePath", "/sigs");
       },
       [](const VirusScanner& s, const std::string&) {
         EXPECT_FALSE(s.ScanEnabled());
         EXPECT_EQ(s.MimeTypes(), (std::vector<std::string>{"text/*", "image/gif"}));
         EXPECT_FALSE(s.MacVirusCheck());
         EXPECT_TRUE(s.PassLockedArchives());
         EXPECT_FALSE(s.ScanArchives());
         EXPECT_TRUE(s.UpdateEnabled());
         EXPECT_FALSE(s.FullScan());
         EXPECT_EQ(s.UpdateFrom(), "*@av.example");
         EXPECT_EQ(s.UpdateSubject(), "Alert*");
         EXPECT_EQ(s.UpdateCommand(), "/bin/true now");
         EXPECT_TRUE(s.LeaveWorkfile());
         EXPECT_EQ(s.SignaturePath(), "/sigs");
       },
       "virus: Running in SAVI mode"},
      // No on-access scanner stands behind these modes here: refused, and
      // the engine scans.
      {"VirusEngine 2", [](Key& k) { k.SetValue("VirusEngine", 2); },
       [](const VirusScanner& s, const std::string&) { EXPECT_EQ(s.EngineMode(), kEngineSavi); },
       "virus: Engine mode 2 needs an on-access scanner, which this system does not have: the engine (mode 0) "
       "scans instead"},
      {"Engine 7 over VirusEngine 1",
       [](Key& k) {
         k.SetValue("VirusEngine", 1);
         k.SetValue("Engine", 7);
       },
       [](const VirusScanner& s, const std::string&) { EXPECT_EQ(s.EngineMode(), kEngineSavi); },
       "virus: Engine mode 7 needs an on-access scanner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScannerEnv env;
    if (c.write) ScannerEnv::Settings(c.write);
    VirusScanner scanner;
    c.check(scanner, env.data);
    EXPECT_NE(env.Log().find(c.logLine), std::string::npos) << env.Log();
    struct stat st;
    ASSERT_EQ(stat((env.data + "/state").c_str(), &st), 0) << "the state folder is made";
    // The quarantine folder is checked only when enabled; its mode bits, masked with 0777, must be
    // exactly 0700.
    if (scanner.Quarantine()) {
      ASSERT_EQ(stat(scanner.QuarantineFolder().c_str(), &st), 0) << "the quarantine folder is made";
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
}

// Each option has a fixed slot separated by one blank, and a switched-off option leaves its slot
// empty, which gives the runs of blanks. For example, archives off and full off give "-NARCHIVE",
// an empty -SC slot and an empty -F slot, then "-UUE". "-UUE" is in every row.
TEST(VirusScannerSettings, SweepOptionsFollowScanArchivesAndFullScan) {
  struct Case {
    bool archives, full;
    const char* options;
  } cases[] = {
      {true, true, "-ARCHIVE -SC -F -UUE"},
      {false, false, "-NARCHIVE   -UUE"},
      {true, false, "-ARCHIVE -SC  -UUE"},
      {false, true, "-NARCHIVE  -F -UUE"},
  };
  for (const auto& c : cases) {
    ScannerEnv env;
    ScannerEnv::Settings([&](Key& k) {
      k.SetValue("ScanArchives", c.archives);
      k.SetValue("FullScan", c.full);
    });
    VirusScanner scanner;
    EXPECT_EQ(scanner.BuildSweepOptions(), c.options);
  }
}

// The reference count starts at 0: AddRef gives 1, and each successful QueryInterface adds one
// more, which is why the two Releases report 2 and 1. An unsupported interface id returns
// kSaviNoInterface and sets out to null.
TEST(SaviNotifySink, AnswersAsTheEngineExpects) {
  ScannerEnv env;
  VirusScanner scanner;
  SaviNotifySink* sink = SaviNotifySink::Create(&scanner);
  EXPECT_EQ(sink->AddRef(), 1);
  void* out = nullptr;
  EXPECT_EQ(sink->QueryInterface(kIidUnknown, &out), kSaviOk);
  EXPECT_EQ(out, sink);
  EXPECT_EQ(sink->QueryInterface(kIidNotify, &out), kSaviOk);
  EXPECT_EQ(sink->QueryInterface(kIidSweepResults, &out), kSaviNoInterface);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(sink->Release(), 2);
  EXPECT_EQ(sink->Release(), 1);
  // The callbacks return these exact codes; the test fixes their values.
  EXPECT_EQ(sink->OnFileFound(0, kIidNotify), 0x20040217u);
  EXPECT_EQ(sink->OnVirusFound(0, kIidNotify, nullptr), 0x20040218u);

  // A minimal error-info object whose GetErrorCode always reports the code it was built with.
  class Code : public SaviErrorInfo {
   public:
    explicit Code(uint32_t c) : m_c(c) {}
    SaviResult GetErrorCode(uint32_t& c) override {
      c = m_c;
      return kSaviOk;
    }
    uint32_t m_c;
  };
  Code other(0xA0040299), encrypted(0xA0040212);
  // A null error object, or an interface id other than kIidSaviError, returns 0x80070057 and
  // leaves Encrypted unchanged. Otherwise the call returns 0x20040218, and of the two codes shown
  // only 0xA0040212 sets Encrypted.
  EXPECT_EQ(sink->OnError(0, kIidSaviError, nullptr), 0x80070057u);
  EXPECT_EQ(sink->OnError(0, kIidNotify, &encrypted), 0x80070057u);
  EXPECT_FALSE(scanner.Encrypted());
  EXPECT_EQ(sink->OnError(0, kIidSaviError, &other), 0x20040218u);
  EXPECT_FALSE(scanner.Encrypted());
  EXPECT_EQ(sink->OnError(0, kIidSaviError, &encrypted), 0x20040218u);
  EXPECT_TRUE(scanner.Encrypted());
  // This Release brings the count from 1 to 0.
  EXPECT_EQ(sink->Release(), 0);
}

// The fake engine records each call in order. InitSavi's first call is the initialise, and
// ConfigureSavi then loads defaults and sets each option with type 3 in the order listed. A
// failing terminate is logged in lowercase hex without "0x", yet HasSavi still becomes false.
TEST(VirusScannerEngine, InitSaviMakesTheEngineAndLogsItsVersion) {
  ScannerEnv env;
  ScannerEnv::Settings([](Key& k) { k.SetValue("VirusEngine", 0); });
  auto script = std::make_shared<FakeEngineScript>();
  VirusScanner scanner(FakeEngineEnvironment(script));
  ASSERT_TRUE(scanner.InitSavi());
  EXPECT_TRUE(scanner.HasSavi());
  EXPECT_EQ(script->calls.front(), "Initialise Hollowmere Pro");
  EXPECT_NE(env.Log().find("virus: Initialised Sophos version 1.4"), std::string::npos);
  scanner.ConfigureSavi();
  const std::vector<std::string> expected = {
      "Initialise Hollowmere Pro", "LoadConfigDefaults", "NamespaceSupport=3 type 3", "ArjDecompression=1 type 3",
      "CmzDecompression=1 type 3", "ZipDecompression=1 type 3", "GZipDecompression=1 type 3",
      "RarDecompression=1 type 3", "TarDecompression=1 type 3", "UueDecompression=1 type 3", "FullSweep=1 type 3",
      "FullMacroSweep=1 type 3"};
  EXPECT_EQ(script->calls, expected);
  script->terminate = 0xA0040001;
  scanner.TerminateSavi();
  EXPECT_FALSE(scanner.HasSavi());
  EXPECT_NE(env.Log().find("virus: Unable to Terminate SAVI, error a0040001"), std::string::npos);
  // A second TerminateSavi, with no engine left, is expected to return without failing.
  scanner.TerminateSavi();  // harmless twice
}

// Each case sets one failure code in the fake script through a member pointer. A create failure
// leaves no engine, while a version or notification failure still leaves one made. Every failure
// is logged with its code in hex.
TEST(VirusScannerEngine, FailuresAreLoggedWithTheirCodes) {
  struct Case {
    const char* what;
    SaviResult FakeEngineScript::*field;
    SaviResult value;
    bool made;
    const char* line;
  } cases[] = {
      {"engine not made", &FakeEngineScript::create, 0x80040154, false,
       "virus: Unable to instantiate Sophos SAVI object, error 80040154"},
      {"no version", &FakeEngineScript::version, 0x80004005, true, "virus: Unable to get Sophos version, error 80004005"},
      {"no notifications", &FakeEngineScript::registerSink, 0x80004005, true,
       "virus: Unable to install notification handler with Sophos, error 80004005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScannerEnv env;
    auto script = std::make_shared<FakeEngineScript>();
    (*script).*(c.field) = c.value;
    // The script is already altered before the scanner is built, so InitSavi meets the failing
    // call.
    VirusScanner scanner(FakeEngineEnvironment(script));
    EXPECT_EQ(scanner.InitSavi(), c.made);
    EXPECT_EQ(scanner.HasSavi(), c.made);
    EXPECT_NE(env.Log().find(c.line), std::string::npos) << env.Log();
  }
  ScannerEnv env;
  auto script = std::make_shared<FakeEngineScript>();
  // A failing SetConfigValue does not stop the scanner; the option's name, value and code are
  // logged.
  script->setConfig = 0xA0040213;
  VirusScanner scanner(FakeEngineEnvironment(script));
  ASSERT_TRUE(scanner.InitSavi());
  scanner.SetSaviOption("FullSweep", 0);
  EXPECT_NE(env.Log().find("virus: Sophos SetConfigValue(FullSweep,0) returned error a0040213"), std::string::npos);
}

// The real engine with an empty signature folder fails as a create failure does, with the same
// 80040154 log line.
TEST(VirusScannerEngine, TheRealEngineWithoutSignaturesIsNotMade) {
  ScannerEnv env;
  hmtest::TempDir empty;
  ScannerEnv::Settings([&](Key& k) {
    k.SetValue("VirusEngine", 0);
    k.SetValue("SignaturePath", empty.path().c_str());
  });
  VirusScanner scanner;
  EXPECT_FALSE(scanner.InitSavi());
  EXPECT_NE(env.Log().find("virus: Unable to instantiate Sophos SAVI object, error 80040154"), std::string::npos)
      << env.Log();
}

// Deleting a file that is already gone returns true in less than one kWorkfileRetryMs interval and
// logs nothing. The second part deletes a real file and takes an empty read as proof that it was
// removed.
TEST(VirusScannerWorkfiles, DeleteOfAFileThatIsGoneIsDoneAtOnce) {
  ScannerEnv env;
  VirusScanner scanner;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(scanner.DeleteWorkfile(env.State("gone.exe")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kWorkfileRetryMs));
  EXPECT_EQ(env.Log().find("Unable to delete"), std::string::npos);
  hmtest::WriteFile(env.State("x.exe"), "x");
  EXPECT_TRUE(scanner.DeleteWorkfile(env.State("x.exe")));
  EXPECT_TRUE(hmtest::ReadFile(env.State("x.exe")).empty());
}

// A move onto an existing name fails, leaves both files unchanged, and logs both paths with the
// EEXIST text. A move to a free name succeeds.
TEST(VirusScannerWorkfiles, MoveNeverReplaces) {
  ScannerEnv env;
  VirusScanner scanner;
  hmtest::WriteFile(env.State("a"), "new");
  hmtest::WriteFile(env.State("b"), "kept");
  EXPECT_FALSE(scanner.MoveWorkfile(env.State("a"), env.State("b")));
  EXPECT_EQ(hmtest::ReadFile(env.State("b")), "kept");
  EXPECT_EQ(hmtest::ReadFile(env.State("a")), "new");
  EXPECT_NE(env.Log().find("virus: Unable to move file from " + env.State("a") + " to " + env.State("b") + ", error " +
                           tw::ErrnoText(EEXIST)),
            std::string::npos);
  EXPECT_TRUE(scanner.MoveWorkfile(env.State("a"), env.State("c")));
  EXPECT_EQ(hmtest::ReadFile(env.State("c")), "new");
}

}  // namespace
