// Tests of the scan of one workfile in each engine mode, the notice part,
// "infection.txt", the log lines, quarantine, encrypted archives let
// through, and the update alert.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/wsaerrors.h"
#include "scanner_env.h"
#include "scannerprocess.h"
#include "virusscanner.h"
#include "workfiles.h"

namespace {

using Key = CRegistry;

// Runs VirusScanner::ScanFile over one workfile per case and checks the cleaned copy's notice,
// infection.txt, the log and the quarantine folder byte for byte. The engine is chosen by the
// VirusEngine setting: 0 is a scripted fake engine, 1 is a fake command-line program reached
// through a symlink, and 2 is a check of whether the workfile can be read. Each case builds its
// own ScannerEnv and writes its settings through ScannerEnv::Settings before it constructs the
// scanner. The later tests cover the scanner's child processes, the update-alert command and
// SplitCommandLine. kNoticeHead is the fixed MIME head that every notice for the name x.exe starts
// with.
const std::string kNoticeHead =
    "Content-Type: text/plain; charset=us-ascii;\r\n"
    "\tname=\"Removed Attachment (x.exe).txt\"\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "Content-Disposition: attachment;\r\n"
    "\tfilename=\"Removed Attachment (x.exe).txt\"\r\n"
    "\r\n"
    "ALERT - Hollowmere Pro Virus Scanner - ALERT\r\n\r\n";
// After this opening the notice gets one tab-indented line per virus name, then the end text. An
// unnamed virus therefore goes straight from the blank line to the end.
const std::string kVirusOpening =
    "Attachment \"x.exe\" has been removed due to the following types\r\nof virus being found:\r\n\r\n";
// This opening already ends in a blank line, and the quarantine sentence of the end text follows
// it.
const std::string kEncryptedOpening =
    "Attachment \"x.exe\" has been removed as it is an encrypted archive and cannot be virus scanned.\r\n\r\n";
// Written once at the top of infection.txt, before the first finding line. The appends test checks
// that a second finding does not repeat it.
const std::string kHeading = "The virus scanner found the following issues:\r\n\r\n";

// The error text is inserted as given. A system error appears in decimal, e.g. "internal error
// 13", and an engine result appears as the hex text the caller passes, e.g. "0xA004020A".
std::string ErrorOpening(const std::string& error) {
  return "Attachment \"x.exe\" has been quarantined as a precaution due to internal error " + error +
         " during scanning.\r\n";
}
// Decimal form for errno values and exit codes, e.g. ErrorOpening(13) gives "internal error 13".
std::string ErrorOpening(int error) { return ErrorOpening(std::to_string(error)); }

// A workfile, a cleaned copy to write into, and a scan of the one into
// the other.
struct FileScan {
  // A reference, so a FileScan must not outlive the ScannerEnv it was built from.
  ScannerEnv& env;
  // The workfile sits in the state folder under the given name, so quarantine numbering and
  // kept.txt work on the name "x.exe" by default.
  std::string workfile;
  std::string copyPath;
  // Writes the content at once, so the workfile exists before Run. A second FileScan with the same
  // name rewrites the same path.
  explicit FileScan(ScannerEnv& e, const std::string& content = "MZ payload", const std::string& name = "x.exe")
      : env(e), workfile(e.State(name)), copyPath(e.State("copy")) {
    hmtest::WriteFile(workfile, content);
  }
  // Opens the copy with "wb" on each run, so the notice from an earlier run never remains. The
  // copy goes out of scope at the end of Run, before Notice reads the file back.
  bool Run(VirusScanner& scanner) {
    StdioFile copy(fopen(copyPath.c_str(), "wb"));
    // ScanFile receives a local copy of the path, so workfile keeps the original name whatever the
    // call does with its argument.
    std::string path = workfile;
    bool reported = scanner.ScanFile(path, copy.get(), env.descriptor);
    return reported;
  }
  std::string Notice() const { return hmtest::ReadFile(copyPath); }
  std::string Report() const { return hmtest::ReadFile(env.State("infection.txt")); }
  // True while a file is still at the original workfile path. In the read-check test, turning
  // quarantine on with the state folder as QuarantinePath leaves the file there.
  bool WorkfileThere() const { return access(workfile.c_str(), F_OK) == 0; }
};

// One row of the engine-mode-0 table. notice and report are whole-file texts, and logLines are
// substrings that must each appear in the log.
struct SaviCase {
  const char* what;
  // Handed to the fake engine one per sweep, in order. Each entry is read here as result, virus
  // names, encrypted flag and system error.
  std::vector<FakeEngineScript::Sweep> sweeps;
  bool passLocked;
  bool reported;
  std::string notice;  // whole cleaned-copy text
  std::string report;  // whole infection.txt ("" : none)
  std::vector<std::string> logLines;
  // Compared with script->made. The re-initialisation rows expect 2 because a second engine is
  // made after the first result.
  int enginesMade;
};

// Covers every result the fake engine can give. EACCES (13) appears as "13" in the notice and
// "0000000d" in the report. A re-initialisation followed by a clean sweep reports nothing. Two
// re-initialisation requests in a row become a scan error, so the file is still quarantined with a
// notice. An unknown result such as 0xA0040299 is reported as that error.
TEST(ScanFileSavi, EveryResultOfTheEngine) {
  const std::string x = "x.exe";
  const SaviCase cases[] = {
      {"clean", {{kSaviOk, {}, false, 0}}, false, false, "", "", {"virus: Scanning x.exe in msg "}, 1},
      {"two viruses",
       {{kSaviVirusPresent, {"Troj/A", "W32/B"}, false, 0}},
       false,
       true,
       kNoticeHead + kVirusOpening + "\tTroj/A\r\n\tW32/B\r\n\r\n",
       kHeading + "\tAttachment \"x.exe\" contains Troj/A virus\r\n\tAttachment \"x.exe\" contains W32/B virus\r\n",
       {"component x.exe contains Troj/A virus", "component x.exe contains W32/B virus",
        "virus: Infected workfile x.exe has been deleted"},
       1},
      {"encrypted archive",
       {{kSaviScanFailed, {}, true, 0}},
       false,
       true,
       kNoticeHead + kEncryptedOpening + "\r\nThe attachment has been quarantined as \"x.exe_001\".\r\n",
       kHeading + "\tAttachment \"x.exe\" is an encrypted archive and cannot be scanned.\r\n",
       {"component x.exe is an encrypted archive and cannot be scanned",
        "virus: Encrypted archive workfile has been quarantined to "},
       1},
      {"encrypted archive let through", {{kSaviScanFailed, {}, true, 0}}, true, false, "", "",
       {"Encrypted archive x.exe from remote-sender@hollowmere.invalid passed for delivery to "
        "local-recipient@hollowmere.invalid"},
       1},
      {"scan failed without the notification: system error",
       {{kSaviScanFailed, {}, false, EACCES}},
       false,
       true,
       kNoticeHead + ErrorOpening(13) + "\r\nThe attachment has been quarantined as \"x.exe_001\".\r\n",
       kHeading + "\tSystem error 0000000d occured whilst scanning \"x.exe\".\r\n",
       {"virus: Sophos SweepFile function unable to scan file due to system error 13",
        "virus: Due to system error workfile has been quarantined to "},
       1},
      {"re-initialisation required, then clean: scanned again",
       {{kSaviReinitRequired, {}, false, 0}, {kSaviOk, {}, false, 0}},
       false,
       false,
       "",
       "",
       {"virus: Sophos SAVI re-initialisation required"},
       2},
      {"re-initialisation asked for twice: never withheld without a notice",
       {{kSaviReinitPending, {}, false, 0}, {kSaviReinitPending, {}, false, 0}},
       false,
       true,
       kNoticeHead + ErrorOpening("0xA004020A") +
           "\r\nThe attachment has been quarantined as \"x.exe_001\".\r\n",
       kHeading + "\tSystem error a004020a occured whilst scanning \"x.exe\".\r\n",
       {"virus: Sophos SAVI re-initialisation required", "virus: Sophos SweepFile function returned error a004020a"},
       2},
      {"any other result",
       {{0xA0040299, {}, false, 0}},
       false,
       true,
       kNoticeHead + ErrorOpening("0xA0040299") +
           "\r\nThe attachment has been quarantined as \"x.exe_001\".\r\n",
       kHeading + "\tSystem error a0040299 occured whilst scanning \"x.exe\".\r\n",
       {"virus: Sophos SweepFile function returned error a0040299"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScannerEnv env;
    // VirusEngine 0 selects the scripted engine. PassLockedArchives decides whether an encrypted
    // archive is passed for delivery rather than quarantined.
    ScannerEnv::Settings([&](Key& k) {
      k.SetValue("VirusEngine", 0);
      k.SetValue("PassLockedArchives", c.passLocked);
    });
    auto script = std::make_shared<FakeEngineScript>();
    for (const auto& s : c.sweeps) script->sweeps.push_back(s);
    VirusScanner scanner(FakeEngineEnvironment(script));
    FileScan scan(env);
    EXPECT_EQ(scan.Run(scanner), c.reported);
    EXPECT_EQ(scan.Notice(), c.notice);
    EXPECT_EQ(scan.Report(), c.report);
    // Unchanged() is expected to be true exactly when ScanFile reported nothing.
    EXPECT_EQ(scanner.Unchanged(), !c.reported);
    EXPECT_EQ(script->made, c.enginesMade);
    std::string log = env.Log();
    for (const auto& line : c.logLines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The scanning line with the spool name is logged for every case, including the clean one.
    EXPECT_NE(log.find("virus: Scanning x.exe in msg " + env.spool), std::string::npos);
  }
}

// A failing Reset (0x80004005) while the virus names are read costs only those names. The notice
// keeps its opening and the end, "\r\n", and the failure is logged.
TEST(ScanFileSavi, AFailedResetStillWritesTheNotice) {
  ScannerEnv env;
  ScannerEnv::Settings([](Key& k) { k.SetValue("VirusEngine", 0); });
  auto script = std::make_shared<FakeEngineScript>();
  script->reset = 0x80004005;
  script->sweeps.push_back({kSaviVirusPresent, {"Troj/A"}, false, 0});
  VirusScanner scanner(FakeEngineEnvironment(script));
  FileScan scan(env);
  EXPECT_TRUE(scan.Run(scanner));
  EXPECT_EQ(scan.Notice(), kNoticeHead + kVirusOpening + "\r\n");
  EXPECT_NE(env.Log().find("virus: Sophos EnumSweepResults->Reset returned 80004005"), std::string::npos);
}

TEST(ReportInfection, AnUnwritableReportLosesOnlyItsLines) {
  ScannerEnv env;
  ScannerEnv::Settings([](Key& k) { k.SetValue("VirusEngine", 0); });
  auto script = std::make_shared<FakeEngineScript>();
  script->sweeps.push_back({kSaviVirusPresent, {"Troj/A"}, false, 0});
  VirusScanner scanner(FakeEngineEnvironment(script));
  // A directory placed at the infection.txt path makes creating the report fail, while the notice
  // is still written in full.
  ASSERT_EQ(mkdir(env.State("infection.txt").c_str(), 0700), 0);
  FileScan scan(env);
  EXPECT_TRUE(scan.Run(scanner));
  EXPECT_EQ(scan.Notice(), kNoticeHead + kVirusOpening + "\tTroj/A\r\n\r\n");
  EXPECT_NE(env.Log().find("virus: Unable to create " + env.State("infection.txt")), std::string::npos);
}

// Two infected scans in one state folder give a report with the heading once and both lines
// appended in order. The file is created with mode 0600.
TEST(ReportInfection, TheReportGetsItsHeadingOnceAndAppends) {
  ScannerEnv env;
  ScannerEnv::Settings([](Key& k) { k.SetValue("VirusEngine", 0); });
  auto script = std::make_shared<FakeEngineScript>();
  script->sweeps.push_back({kSaviVirusPresent, {"A"}, false, 0});
  script->sweeps.push_back({kSaviVirusPresent, {"B"}, false, 0});
  VirusScanner scanner(FakeEngineEnvironment(script));
  // The temporary FileScan runs and is destroyed. Its workfile was deleted as infected, so the
  // second FileScan can write x.exe again.
  FileScan(env).Run(scanner);
  FileScan second(env);
  second.Run(scanner);
  EXPECT_EQ(second.Report(),
            kHeading + "\tAttachment \"x.exe\" contains A virus\r\n\tAttachment \"x.exe\" contains B virus\r\n");
  struct stat st;
  ASSERT_EQ(stat(env.State("infection.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Quarantine, NeverReplacesAQuarantinedFile) {
  ScannerEnv env;
  std::string q = env.dir / "quarantine";
  ScannerEnv::Settings([&](Key& k) {
    k.SetValue("VirusEngine", 0);
    k.SetValue("Quarantine", true);
    k.SetValue("QuarantinePath", q.c_str());
  });
  auto script = std::make_shared<FakeEngineScript>();
  for (int i = 0; i < 3; ++i) script->sweeps.push_back({kSaviVirusPresent, {"A"}, false, 0});
  VirusScanner scanner(FakeEngineEnvironment(script));
  hmtest::WriteFile(q + "/x.exe_001", "older quarantined file");
  for (int i = 0; i < 2; ++i) {
    std::string path = q + "/x.exe";
    // The workfile is made inside the quarantine folder itself. The final listing shows that the
    // x.exe created in each pass was moved out.
    StdioFile work = OpenUniqueWorkfile(path);
    ASSERT_TRUE(work);
    fputs("payload", work.get());
    // Closes the workfile so the payload is written before the scanner reads it.
    work.reset();
    StdioFile copy(fopen(env.State("copy").c_str(), "wb"));
    ASSERT_TRUE(scanner.ScanFile(path, copy.get(), env.descriptor));
    copy.reset();
    std::string expected = i == 0 ? "x.exe_002" : "x.exe_003";
    EXPECT_NE(hmtest::ReadFile(env.State("copy")).find("The attachment has been quarantined as \"" + expected + "\"."),
              std::string::npos);
    EXPECT_NE(env.Log().find("virus: Infected workfile has been quarantined to " + q + "/" + expected),
              std::string::npos);
  }
  EXPECT_EQ(hmtest::ReadFile(q + "/x.exe_001"), "older quarantined file");
  EXPECT_EQ(hmtest::ListDir(q), (std::vector<std::string>{"x.exe_001", "x.exe_002", "x.exe_003"}));
}

// A file kept in the state folder is named in kept.txt for the start-up
// tidy; one kept in a quarantine folder of its own is the user's.
TEST(Quarantine, FilesKeptInTheStateFolderAreRecorded) {
  // One row of the kept.txt table. Two scans per row give two kept names, x.exe_001 and x.exe_002,
  // one per line. An encrypted archive or scan error is kept in the state folder even with
  // quarantine off, while a virus with quarantine off is deleted.
  struct Row {
    const char* what;
    bool quarantine;
    bool ownFolder;
    SaviResult result;
    bool encrypted;
    const char* record;  // kept.txt afterwards ("": none)
  } rows[] = {
      {"encrypted archive, quarantine off", false, false, kSaviScanFailed, true, "x.exe_001\nx.exe_002\n"},
      {"scan error, quarantine off", false, false, 0xA0040299, false, "x.exe_001\nx.exe_002\n"},
      {"virus, quarantine off: deleted, nothing kept", false, false, kSaviVirusPresent, false, ""},
      {"virus, quarantine on in the state folder", true, false, kSaviVirusPresent, false, "x.exe_001\nx.exe_002\n"},
      {"encrypted archive, a quarantine folder of its own", true, true, kSaviScanFailed, true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScannerEnv env;
    const std::string own = env.dir / "quarantine";
    ScannerEnv::Settings([&](Key& k) {
      k.SetValue("VirusEngine", 0);
      k.SetValue("Quarantine", row.quarantine);
      // QuarantinePath is only set for the own-folder row. The other rows fall back to the state
      // folder, which is what makes their files recorded.
      if (row.ownFolder) k.SetValue("QuarantinePath", own.c_str());
    });
    auto script = std::make_shared<FakeEngineScript>();
    for (int i = 0; i < 2; ++i)
      script->sweeps.push_back({row.result, {"Troj/A"}, row.encrypted, 0});
    VirusScanner scanner(FakeEngineEnvironment(script));
    for (int i = 0; i < 2; ++i) {
      FileScan scan(env);
      EXPECT_TRUE(scan.Run(scanner));
    }
    const std::string record = env.State("kept.txt");
    // A missing kept.txt counts as empty text, so the rows that keep nothing compare with "".
    EXPECT_EQ(access(record.c_str(), F_OK) == 0 ? hmtest::ReadFile(record) : "", row.record);
  }
}

// In mode 2 the readWorkfile hook stands in for reading the file. An unreadable file is treated as
// infected by a virus named "unknown", and scan.txt gets the matching line. With quarantine on and
// QuarantinePath set to the state folder, the file stays at x.exe and the notice names it so.
TEST(ScanFileCompatibility, AFileTheOnAccessScannerTookIsInfected) {
  struct Case {
    const char* what;
    bool quarantine;
    bool readable;
    bool reported;
    std::string tail;
  } cases[] = {
      {"read to its end: clean", false, true, false, ""},
      {"unreadable, quarantine off: deleted", false, false, true, "\tunknown\r\n\r\n"},
      {"unreadable, quarantine on: left where it is", true, false, true,
       "\tunknown\r\n\r\nThe attachment has been quarantined as \"x.exe\".\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScannerEnv env;
    ScannerEnv::Settings([&](Key& k) {
      k.SetValue("VirusEngine", 2);
      k.SetValue("Quarantine", c.quarantine);
      k.SetValue("QuarantinePath", env.State("").c_str());
    });
    ScannerEnvironment e;
    bool readable = c.readable;
    e.readWorkfile = [readable](const std::string&) { return readable; };
    VirusScanner scanner(e);
    FileScan scan(env);
    EXPECT_EQ(scan.Run(scanner), c.reported);
    // Clean cases write no notice, so the remaining checks apply only to reported ones.
    if (!c.reported) continue;
    EXPECT_EQ(scan.Notice(), kNoticeHead + kVirusOpening + c.tail);
    EXPECT_EQ(hmtest::ReadFile(env.State("scan.txt")), ">>> Virus 'unknown'\r\n");
    EXPECT_EQ(scan.WorkfileThere(), c.quarantine);
  }
  ScannerEnv env;
  // The default environment reads the real file, and 1000 readable bytes scan clean.
  VirusScanner scanner;  // the real read
  FileScan scan(env, std::string(1000, 'a'));
  EXPECT_FALSE(scan.Run(scanner));
}

// The fake command-line scanner as "<folder>/sweep".
struct FakeSweep {
  hmtest::TempDir folder;
  // Members are initialised in declaration order, so folder exists before log is built from it and
  // before logEnv exports log.
  std::string log = folder / "calls.log";
  hmtest::ScopedEnv logEnv{"FAKE_SWEEP_LOG", log.c_str()};
  // The symlink gives the fake program the name "sweep" inside folder, which is the name the
  // scanner runs from SweepPath.
  FakeSweep() { EXPECT_EQ(symlink(hmtest::BinPath("fake_sweep").c_str(), (folder / "sweep").c_str()), 0); }
};

// content becomes the workfile's text, and the newline is added in the loop. Each case name states
// the outcome that content asks of the fake program, e.g. "EXIT 2" for an encrypted archive.
struct SweepCase {
  const char* what;
  std::string content;
  bool passLocked;
  bool reported;
  std::string notice;
};

// Exit 0 is clean, 1 comes with names and 3 is a virus without names. Exit 2 is an encrypted
// archive, or passes for delivery when PassLockedArchives is set. Any other code, e.g. 7, is a
// scan error with "internal error 7". A virus line names what lies between its quotes. With no
// quotes or only one, the name is empty and the notice gets a bare "\t\r\n". A trailing CR is not
// part of the name.
TEST(ScanFileSweep, ExitCodesAndOutput) {
  const SweepCase cases[] = {
      {"exit 0: clean", "EXIT 0", false, false, ""},
      {"exit 1 with names", "VIRUS Troj/A W32/B", false, true, kNoticeHead + kVirusOpening + "\tTroj/A\r\n\tW32/B\r\n\r\n"},
      {"exit 2: encrypted archive", "EXIT 2", false, true,
       kNoticeHead + kEncryptedOpening + "\r\nThe attachment has been quarantined as \"x.exe_001\".\r\n"},
      {"exit 2 let through", "EXIT 2", true, false, ""},
      {"exit 3: a virus", "EXIT 3", false, true, kNoticeHead + kVirusOpening + "\r\n"},
      {"exit 7: scan error", "EXIT 7", false, true,
       kNoticeHead + ErrorOpening(7) + "\r\nThe attachment has been quarantined as \"x.exe_001\".\r\n"},
      {"a virus line without quotes names nothing", "RAW >>> Virus found", false, true,
       kNoticeHead + kVirusOpening + "\t\r\n\r\n"},
      {"a virus line with one quote names nothing", "RAW >>> Virus 'half", false, true,
       kNoticeHead + kVirusOpening + "\t\r\n\r\n"},
      {"CR LF line ends: the CR is no part of the name", "RAW >>> Virus 'Eicar'", false, true,
       kNoticeHead + kVirusOpening + "\tEicar\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScannerEnv env;
    FakeSweep sweep;
    ScannerEnv::Settings([&](Key& k) {
      k.SetValue("VirusEngine", 1);
      k.SetValue("SweepPath", sweep.folder.path().c_str());
      k.SetValue("PassLockedArchives", c.passLocked);
    });
    VirusScanner scanner;
    FileScan scan(env, c.content + "\n");
    EXPECT_EQ(scan.Run(scanner), c.reported);
    EXPECT_EQ(scan.Notice(), c.notice);
    // The program was found in SweepPath in every case, so the missing-program log line never
    // appears.
    EXPECT_EQ(env.Log().find("sweep.exe not present"), std::string::npos);
    if (c.passLocked) {
      EXPECT_NE(env.Log().find("Encrypted archive x.exe from remote-sender@hollowmere.invalid passed for delivery to "
                               "local-recipient@hollowmere.invalid"),
                std::string::npos);
    }
  }
}

// The file name with a space and a semicolon reaches the program as one argument, unchanged. The
// trailing "/" on SweepPath still yields the same program path. The fake program reports that only
// descriptors 0, 1 and 2 are open in the child.
TEST(ScanFileSweep, ArgumentVectorAndDescriptors) {
  ScannerEnv env;
  FakeSweep sweep;
  ScannerEnv::Settings([&](Key& k) {
    k.SetValue("VirusEngine", 1);
    k.SetValue("SweepPath", (sweep.folder.path() + "/").c_str());
    k.SetValue("ScanArchives", false);
    k.SetValue("FullScan", false);
  });
  VirusScanner scanner;
  FileScan scan(env, "EXIT 0\n", "my file; rm -rf x.exe");
  EXPECT_FALSE(scan.Run(scanner));
  std::vector<std::string> lines = hmtest::ReadLines(sweep.log);
  std::vector<std::string> expected = {sweep.folder / "sweep", "-nk", "-ss", "-nb", "-NARCHIVE", "-UUE",
                                       env.State("my file; rm -rf x.exe"), "fds: 0 1 2"};
  EXPECT_EQ(lines, expected);
}

// The process ids of this process's children, of every thread.
std::vector<std::string> ChildProcesses() {
  std::vector<std::string> children;
  for (const std::string& task : hmtest::ListDir("/proc/self/task")) {
    std::istringstream ids(hmtest::ReadFile("/proc/self/task/" + task + "/children"));
    for (std::string id; ids >> id;) children.push_back(id);
  }
  return children;
}

// With no program in SweepPath, the scan fails with ENOENT, logs both lines and quarantines the
// file. A 300 ms timeout against a sleeping program ends the scan with kSweepTimeoutExitCode as
// the error number.
TEST(ScanFileSweep, MissingProgramAndTimeOut) {
  {
    ScannerEnv env;
    hmtest::TempDir empty;
    ScannerEnv::Settings([&](Key& k) {
      k.SetValue("VirusEngine", 1);
      k.SetValue("SweepPath", empty.path().c_str());
    });
    VirusScanner scanner;
    FileScan scan(env);
    EXPECT_TRUE(scan.Run(scanner));
    EXPECT_EQ(scan.Notice(), kNoticeHead + ErrorOpening(ENOENT) +
                                 "\r\nThe attachment has been quarantined as \"x.exe_001\".\r\n");
    EXPECT_NE(env.Log().find("virus: sweep.exe not present in " + empty.path() + ", scanning inactive"),
              std::string::npos);
    EXPECT_NE(env.Log().find("virus: Unable to run Sophos sweep.exe, error " + tw::ErrnoText(ENOENT)),
              std::string::npos);
  }
  ScannerEnv env;
  FakeSweep sweep;
  ScannerEnv::Settings([&](Key& k) {
    k.SetValue("VirusEngine", 1);
    k.SetValue("SweepPath", sweep.folder.path().c_str());
  });
  ScannerEnvironment e;
  e.sweepTimeoutMs = 300;
  VirusScanner scanner(e);
  FileScan scan(env, "SLEEP\n");
  EXPECT_TRUE(scan.Run(scanner));
  EXPECT_EQ(scan.Notice(), kNoticeHead + ErrorOpening(kSweepTimeoutExitCode) +
                               "\r\nThe attachment has been quarantined as \"x.exe_001\".\r\n");
  EXPECT_NE(env.Log().find("virus: Timeout waiting for sweep.exe to complete"), std::string::npos);
  // The engine's scanner process, started by an earlier test, is the only
  // child that lives on.
  for (const std::string& child : ChildProcesses()) {
    char target[4096] = {};
    // readlink writes no terminator and returns -1 on failure. The length is taken from n, and an
    // empty name is used when n is not positive.
    ssize_t n = readlink(("/proc/" + child + "/exe").c_str(), target, sizeof target - 1);
    std::string exe(target, n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(FileNamePart(exe), "hmscan") << "a child left behind: " << exe;
  }
}

// Whether process pid is gone (or a zombie nobody here waits for).
bool ProcessGone(pid_t pid) {
  // An empty read is taken to mean the /proc entry is gone.
  std::string stat = hmtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  // The state letter follows ") " after the command name, and rfind is used because the name can
  // itself contain ')'. E.g. "42 (sweep) Z ..." is a zombie.
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// A command-line scanner under way when the program stops is ended with
// its group, and one whose program is killed dies with it.
TEST(ScannerProcess, TheScannerNeverOutlivesTheProgram) {
  hmtest::TempDir dir;
  const std::string pidFile = dir / "sweep.pid";
  // The fake program writes its pid to this file, which lets the test find the grandchild it
  // cannot see directly.
  hmtest::ScopedEnv pidEnv("FAKE_SWEEP_PIDFILE", pidFile.c_str());
  hmtest::WriteFile(dir / "work", "SLEEP\n");
  const std::string program = hmtest::BinPath("fake_sweep");
  const std::vector<std::string> argv = {program, dir / "work"};
  auto sweepPid = [&] { return static_cast<pid_t>(atoi(hmtest::ReadFile(pidFile).c_str())); };
  {
    SCOPED_TRACE("the program stops");
    RunOutcome outcome;
    // RunAndWait blocks, so it runs on a thread while the main thread waits for the pid and stops
    // the scanner.
    std::thread scan([&] { outcome = RunAndWait(program, argv, 1, 60000); });
    ASSERT_TRUE(hmtest::WaitUntil([&] { return sweepPid() > 0; }));
    auto start = std::chrono::steady_clock::now();
    // Ending the scanner processes must wake RunAndWait long before its 60000 ms limit, which is
    // checked as under 5 s.
    EndScannerProcesses();
    scan.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(outcome.end, RunEnd::Exited);
    // The killed program shows up as an exit with code 128 + SIGKILL, i.e. 128 + 9 = 137, rather
    // than as a timeout.
    EXPECT_EQ(outcome.exitCode, 128 + SIGKILL);
    EXPECT_TRUE(ProcessGone(sweepPid()));
  }
  // Removing the old pid file makes the second part wait for the new program's pid instead of
  // reading the stopped one.
  unlink(pidFile.c_str());
  {
    SCOPED_TRACE("the program is killed");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RunAndWait(program, argv, 1, 60000);
      // _exit leaves the forked child without running the test framework's exit handlers or
      // destructors twice.
      _exit(0);
    }
    ASSERT_TRUE(hmtest::WaitUntil([&] { return sweepPid() > 0; }));
    // SIGKILL gives the forked program no chance to clean up, so the scanner's own ending is what
    // is tested.
    kill(child, SIGKILL);
    int status;
    // The forked child is reaped, so only the scanner's own fate is left to wait for.
    waitpid(child, &status, 0);
    EXPECT_TRUE(hmtest::WaitUntil([&] { return ProcessGone(sweepPid()); })) << "the scanner outlived its program";
  }
}

// An alert is recognised from the subject and sender noted before CheckUpdateAlert. Only a match
// logs the detection line. An empty command then fails with error 2, and a real command starts
// with only descriptors 0, 1 and 2 open.
TEST(CheckUpdateAlert, StartsTheCommandOnlyForAnAlert) {
  struct Case {
    const char* what;
    bool enabled;
    std::string subject, from;
    bool command;  // a real command, else empty
    const char* line;
    bool started;
  } cases[] = {
      {"off", false, "Sophos Anti-Virus IDE alert: new", "alerts@sophos.com", true, nullptr, false},
      {"no match", true, "Hello", "alerts@sophos.com", true, nullptr, false},
      {"match, empty command", true, "Sophos Anti-Virus IDE alert: new", "alerts@sophos.com", false,
       "virus: Unable to run command , error 2", false},
      {"match", true, "Sophos Anti-Virus IDE alert: new", "alerts@sophos.com", true,
       "triggered successfully as process", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScannerEnv env;
    std::string out = env.dir / "fds.txt";
    // The program path is quoted so SplitCommandLine keeps it as one argument even if the path
    // holds spaces.
    std::string command = "\"" + hmtest::BinPath("fake_sweep") + "\" --report-fds \"" + out + "\"";
    ScannerEnv::Settings([&](Key& k) {
      k.SetValue("UpdateEnabled", c.enabled);
      k.SetValue("UpdateCommand", c.command ? command.c_str() : "");
    });
    VirusScanner scanner;
    scanner.NoteMessageFields(c.subject, c.from);
    scanner.CheckUpdateAlert();
    std::string log = env.Log();
    if (c.line) {
      EXPECT_NE(log.find("virus: Virus alert email detected"), std::string::npos);
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("virus: Virus alert email detected"), std::string::npos);
    }
    if (c.started) {
      ASSERT_TRUE(hmtest::WaitUntil([&] { return !hmtest::ReadFile(out).empty(); }));
      EXPECT_EQ(hmtest::ReadFile(out), "fds: 0 1 2\n");
    } else {
      // Gives a wrongly started command 100 ms to write its output before the check that nothing
      // was written.
      usleep(100 * 1000);
      EXPECT_TRUE(hmtest::ReadFile(out).empty());
    }
  }
}

// Double quotes group words, an empty pair gives an empty argument, and a doubled quote inside
// quotes gives one literal quote. Runs of spaces separate arguments, and shell characters such as
// ; $( ` | stay plain text.
TEST(SplitCommandLine, QuotesGroupAndNothingElseIsSpecial) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  } cases[] = {
      {"", {}},
      {"/usr/bin/update now", {"/usr/bin/update", "now"}},
      {"\"/opt/my av/update\" -x  ; rm -rf /", {"/opt/my av/update", "-x", ";", "rm", "-rf", "/"}},
      {"a \"\" b", {"a", "", "b"}},
      {"say \"he said \"\"hi\"\"\"", {"say", "he said \"hi\""}},
      {"$(id) `id` |x", {"$(id)", "`id`", "|x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.in), c.out) << c.in;
}

}  // namespace

namespace {

// A quarantine folder on another file system: the workfile is copied,
// flushed and removed (a rename cannot cross), never replacing a file.
TEST(Quarantine, AcrossFileSystems) {
  // The test needs a writable /dev/shm so that the quarantine folder lies on a file system other
  // than the state folder.
  HM_REQUIRE(access("/dev/shm", W_OK) == 0, "a tmpfs at /dev/shm");
  ScannerEnv env;
  char tmpl[] = "/dev/shm/hmquarantine-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string q = tmpl;
  ScannerEnv::Settings([&](Key& k) {
    k.SetValue("VirusEngine", 0);
    // Quarantine is off, yet the encrypted archive is still moved to QuarantinePath, as the checks
    // below expect.
    k.SetValue("Quarantine", false);
    k.SetValue("QuarantinePath", q.c_str());
  });
  auto script = std::make_shared<FakeEngineScript>();
  script->sweeps.push_back({kSaviScanFailed, {}, true, 0});
  VirusScanner scanner(FakeEngineEnvironment(script));
  // The existing x.exe in the target folder pushes the new file to x.exe_001, and the old content
  // must survive unchanged.
  hmtest::WriteFile(q + "/x.exe", "an older file of that name");
  FileScan scan(env, "locked archive");
  EXPECT_TRUE(scan.Run(scanner));
  EXPECT_NE(scan.Notice().find("The attachment has been quarantined as \"x.exe_001\"."), std::string::npos);
  EXPECT_EQ(hmtest::ReadFile(q + "/x.exe"), "an older file of that name");
  EXPECT_EQ(hmtest::ReadFile(q + "/x.exe_001"), "locked archive");
  EXPECT_FALSE(scan.WorkfileThere());
  struct stat st;
  ASSERT_EQ(stat((q + "/x.exe_001").c_str(), &st), 0);
  // The copied file gets mode 0600, like the report file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The folder lies outside the test's temporary folders, so its two files and the folder itself
  // are removed by hand.
  for (const char* n : {"/x.exe", "/x.exe_001"}) unlink((q + n).c_str());
  rmdir(q.c_str());
}

}  // namespace
