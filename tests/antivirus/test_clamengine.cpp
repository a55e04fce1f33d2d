// Tests of the engine layer over libclamav with only the project's own
// signature files: the test viruses in every container of
// clamav-testfiles, EICAR built here, an encrypted zip, a shared engine
// scanned from two threads, and the shipped "sweep" program.
#include "clamengine.h"
#include "clamsaviengine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <clamav.h>

#include "attachment_streams.h"
#include "platform/process.h"
#include "scanner_env.h"
#include "signaturefiles.h"
#include "virusscanner.h"
#include "workfiles.h"

namespace {

// Folder of the clamav-testfiles package; the tests that need it check it with access() first, and
// MemoryScansAsFileScans simply leaves its files out when it is unreadable.
constexpr const char* kTestFiles = "/usr/share/clamav-testfiles";

// Every engine in this file is loaded from this one folder of the project's own signature files.
std::string Signatures() { return hmtest::BinPath("signatures"); }

// EXPECT_TRUE records a load failure but still returns the null pointer, so each caller follows
// with ASSERT_TRUE before using the engine.
std::shared_ptr<const ClamEngine> Engine() {
  std::string error;
  auto engine = ClamEngine::ForFolder(Signatures(), error);
  EXPECT_TRUE(engine) << error;
  return engine;
}

// An encrypted zip of a file, made with zip -P.
bool MakeEncryptedZip(const std::string& zipPath, const std::string& member) {
  // -j stores the member without its folder, -q silences zip, and -P sets the password; the result
  // is true only when Wait, given 30000 ms, returns 0.
  tw::ChildProcess zip;
  if (!zip.Start("/usr/bin/zip", {"zip", "-q", "-j", "-P", "secret", zipPath, member})) return false;
  return zip.Wait(30000) == 0;
}

TEST(ClamEngine, LoadedOnceAndShared) {
  // Two loads of the same folder must yield the very same object, and the project's folder holds
  // exactly 4 signatures.
  auto a = Engine();
  auto b = Engine();
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->SignatureCount(), 4u);
  EXPECT_FALSE(ClamEngine::VersionText().empty());
  unsigned major = 0, minor = 0;
  // Version() packs the text's leading major and minor numbers; a text starting "1.4" gives (1 <<
  // 16) | 4 = 65540.
  sscanf(ClamEngine::VersionText().c_str(), "%u.%u", &major, &minor);
  EXPECT_EQ(ClamEngine::Version(), (major << 16) | minor);
  std::string error;
  hmtest::TempDir empty;
  // A folder with no signatures yields a null engine, and the error text must say why.
  EXPECT_FALSE(ClamEngine::ForFolder(empty.path(), error));
  EXPECT_FALSE(error.empty());
}

TEST(ClamEngine, FindsTheTestVirusesWithTheProjectSignatures) {
  auto engine = Engine();
  ASSERT_TRUE(engine);
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "eicar.com", EicarTestFile());
  hmtest::WriteFile(dir / "clean.txt", "Nothing to see here.\r\n");
  ClamScanOutcome eicar = engine->ScanFile(dir / "eicar.com", ClamScanOptions());
  EXPECT_EQ(eicar.verdict, ClamScanOutcome::Verdict::Virus);
  // The names list must hold exactly the one project signature name, nothing more.
  EXPECT_EQ(eicar.names, std::vector<std::string>{kEicarSignatureName});
  EXPECT_EQ(engine->ScanFile(dir / "clean.txt", ClamScanOptions()).verdict, ClamScanOutcome::Verdict::Clean);
  // A missing file is Unreadable, not Failed, and keeps the system's errno in systemError.
  ClamScanOutcome missing = engine->ScanFile(dir / "nothere", ClamScanOptions());
  EXPECT_EQ(missing.verdict, ClamScanOutcome::Verdict::Unreadable);
  EXPECT_EQ(missing.systemError, ENOENT);

  HM_REQUIRE(access(kTestFiles, R_OK) == 0, "clamav-testfiles");
  auto files = hmtest::ListDir(kTestFiles);
  // At least 40 files, so an empty or partial package fails here rather than passing with no
  // scans.
  EXPECT_GE(files.size(), 40u);
  for (const auto& f : files) {
    ClamScanOutcome out = engine->ScanFile(std::string(kTestFiles) + "/" + f, ClamScanOptions());
    // Each file in the package must be found with the project's signatures alone; the file name is
    // printed on failure.
    EXPECT_EQ(out.verdict, ClamScanOutcome::Verdict::Virus) << f;
  }
}

// Files up to 16 MB are scanned from memory, larger ones through their
// descriptor: the verdict is the same either way.
TEST(ClamEngine, SmallAndLargeFilesAlike) {
  auto engine = Engine();
  ASSERT_TRUE(engine);
  hmtest::TempDir dir;
  const std::string eicar = EicarTestFile();
  // 17 << 20 is 17 MiB, one MiB past the 16 MB bound, so the large cases go through the
  // descriptor.
  const size_t large = 17u << 20;
  struct Case {
    const char* what;
    std::string bytes;
    ClamScanOutcome::Verdict verdict;
  } cases[] = {
      {"empty", "", ClamScanOutcome::Verdict::Clean},
      {"small clean", std::string(1000, 'x'), ClamScanOutcome::Verdict::Clean},
      {"small, EICAR inside", std::string(1000, 'x') + eicar + "\n", ClamScanOutcome::Verdict::Virus},
      {"large clean", std::string(large, 'x'), ClamScanOutcome::Verdict::Clean},
      {"large, EICAR at the end", std::string(large, 'x') + eicar + "\n", ClamScanOutcome::Verdict::Virus},
  };
  // All cases reuse one path, so each scan sees only the bytes written for its own case.
  for (const auto& c : cases) {
    const std::string path = dir / "file";
    hmtest::WriteFile(path, c.bytes);
    ClamScanOutcome out = engine->ScanFile(path, ClamScanOptions());
    EXPECT_EQ(out.verdict, c.verdict) << c.what;
    // Names are checked only for the infected cases; a clean outcome's names are not compared.
    if (c.verdict == ClamScanOutcome::Verdict::Virus) {
      EXPECT_EQ(out.names, std::vector<std::string>{kEicarSignatureName}) << c.what;
    }
  }
}

// Zips nested deeper than libclamav unpacks are never clean: the limit
// makes the scan fail (and the scanner withhold the file), while a virus
// within the limit is found. A virus found still wins over a limit (the
// zips here store their file as it is, so the outermost shows EICAR).
TEST(ClamEngine, ALimitReachedIsNoCleanVerdict) {
  auto engine = Engine();
  ASSERT_TRUE(engine);
  hmtest::TempDir dir;
  const std::string eicar = EicarTestFile();
  struct Case {
    const char* what;
    std::string bytes;
    ClamScanOutcome::Verdict verdict;
  } cases[] = {
      {"EICAR in zips 16 deep", hmtest::NestedZips("eicar.com", eicar, 16), ClamScanOutcome::Verdict::Virus},
      {"EICAR in zips 20 deep", hmtest::NestedZips("eicar.com", eicar, 20), ClamScanOutcome::Verdict::Virus},
      {"a clean file in zips 20 deep", hmtest::NestedZips("a.txt", "clean text", 20), ClamScanOutcome::Verdict::Failed},
      {"a clean file in zips 3 deep", hmtest::NestedZips("a.txt", "clean text", 3), ClamScanOutcome::Verdict::Clean},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hmtest::WriteFile(dir / "file.zip", c.bytes);
    ClamScanOutcome out = engine->ScanFile(dir / "file.zip", ClamScanOptions());
    EXPECT_EQ(out.verdict, c.verdict);
    if (c.verdict == ClamScanOutcome::Verdict::Failed) {
      // CL_EMAXREC is libclamav's code for its recursion limit, carried in engineError so the
      // caller can tell a limit from other failures.
      EXPECT_EQ(out.engineError, CL_EMAXREC);
    }
    // The same bytes scanned from memory under the same name must give the same verdict, so both
    // routes keep the limit rule.
    EXPECT_EQ(engine->ScanMemory(c.bytes, "file.zip", ClamScanOptions()).verdict, c.verdict);
  }
}

TEST(ClamEngine, ArchivesOffLeavesAZipUnopened) {
  HM_REQUIRE(access(kTestFiles, R_OK) == 0, "clamav-testfiles");
  auto engine = Engine();
  ASSERT_TRUE(engine);
  ClamScanOptions noArchives;
  // With archives off the zip is scanned as plain bytes, so the test virus inside it goes unseen
  // and the verdict is Clean.
  noArchives.archives = false;
  EXPECT_EQ(engine->ScanFile(std::string(kTestFiles) + "/clam.zip", noArchives).verdict,
            ClamScanOutcome::Verdict::Clean);
}

TEST(ClamEngine, TwoThreadsScanWithTheSameEngine) {
  auto engine = Engine();
  ASSERT_TRUE(engine);
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "eicar.com", EicarTestFile());
  // Each thread writes only its own counter, so no lock is needed; they are read only after both
  // joins.
  int found[2] = {0, 0};
  std::thread threads[2];
  for (int t = 0; t < 2; ++t)
    threads[t] = std::thread([&, t] {
      for (int i = 0; i < 50; ++i)
        if (engine->ScanFile(dir / "eicar.com", ClamScanOptions()).verdict == ClamScanOutcome::Verdict::Virus)
          ++found[t];
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(found[0], 50);
  EXPECT_EQ(found[1], 50);
}

// The in-process mode over the real engine: the scanner's notice.
TEST(ClamEngine, TheScannerInProcessMode) {
  ScannerEnv env;
  // VirusEngine 0 is the in-process mode under test here; the command-line test sets 1.
  ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
  VirusScanner scanner;
  ASSERT_TRUE(scanner.InitSavi());
  scanner.ConfigureSavi();
  // ConfigureSavi must have written this initialisation line to the log.
  EXPECT_NE(env.Log().find("virus: Initialised Sophos version "), std::string::npos);

  hmtest::WriteFile(env.State("eicar.com"), EicarTestFile());
  std::string path = env.State("eicar.com");
  {
    // The copy lives only in this block, so it is finished before it is read back below.
    StdioFile copy(fopen(env.State("copy").c_str(), "wb"));
    // ScanFile returns true for the infected part and writes the notice into the copy.
    EXPECT_TRUE(scanner.ScanFile(path, copy.get(), env.descriptor));
  }
  EXPECT_NE(hmtest::ReadFile(env.State("copy")).find("\tProject.Test.EICAR\r\n"), std::string::npos);
  EXPECT_NE(env.Log().find("virus: " + env.spool + ", component eicar.com contains Project.Test.EICAR virus"),
            std::string::npos);

  HM_REQUIRE(access("/usr/bin/zip", X_OK) == 0, "zip");
  hmtest::WriteFile(env.dir / "payload.com", EicarTestFile());
  // The payload is written outside the state folder; only the locked zip is scanned.
  ASSERT_TRUE(MakeEncryptedZip(env.State("locked.zip"), env.dir / "payload.com"));
  path = env.State("locked.zip");
  {
    StdioFile copy(fopen(env.State("copy").c_str(), "wb"));
    EXPECT_TRUE(scanner.ScanFile(path, copy.get(), env.descriptor));
  }
  // An encrypted archive is reported through Encrypted() and a removal notice, not as a virus
  // name.
  EXPECT_TRUE(scanner.Encrypted());
  EXPECT_NE(hmtest::ReadFile(env.State("copy"))
                .find("Attachment \"locked.zip\" has been removed as it is an encrypted archive and cannot be virus "
                      "scanned."),
            std::string::npos);
  EXPECT_NE(env.Log().find("component locked.zip is an encrypted archive and cannot be scanned"), std::string::npos);

  hmtest::WriteFile(env.State("clean.txt"), "hello\r\n");
  path = env.State("clean.txt");
  // A clean part returns false, so no copy stream is needed.
  EXPECT_FALSE(scanner.ScanFile(path, nullptr, env.descriptor));
  scanner.TerminateSavi();
}

// Exit code of one sweep run and all it wrote to its output file.
struct SweepRun {
  int exitCode;
  std::string output;
};

// argv[0] is "sweep", followed by the given arguments; a failed start gives -1 and empty output,
// and a run may take up to 60 s.
SweepRun RunSweep(const std::vector<std::string>& args) {
  hmtest::TempDir dir;
  std::vector<std::string> argv = {"sweep"};
  argv.insert(argv.end(), args.begin(), args.end());
  tw::ChildProcess child;
  // dir / "out" is passed as the fourth argument to Start, and the run's output is read back from
  // it after Wait.
  if (!child.Start(hmtest::BinPath("sweep"), argv, {}, dir / "out")) return {-1, ""};
  int rc = child.Wait(60000);
  return {rc, hmtest::ReadFile(dir / "out")};
}

TEST(SweepProgram, PrintsVirusLinesAndExitsAsTheScannerExpects) {
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "eicar.com", EicarTestFile());
  hmtest::WriteFile(dir / "a clean file.txt", "hello");
  hmtest::TempDir empty;
  // All these options must be accepted, and the output must be exactly one virus line naming the
  // signature and the full path.
  SweepRun virus = RunSweep({"-nk", "-ss", "-nb", "-ARCHIVE", "-SC", "-F", "-UUE", dir / "eicar.com"});
  EXPECT_EQ(virus.exitCode, 1);
  EXPECT_EQ(virus.output, ">>> Virus 'Project.Test.EICAR' found in file " + (dir / "eicar.com") + "\n");
  EXPECT_EQ(RunSweep({"-nk", "-ss", "-nb", dir / "a clean file.txt"}).exitCode, 0);
  // Exit codes checked: 1 a virus, 0 clean, 5 a missing file, 4 a folder without signatures, 64 an
  // unknown option, 2 an encrypted archive.
  EXPECT_EQ(RunSweep({dir / "nothere"}).exitCode, 5);
  EXPECT_EQ(RunSweep({"-sigs=" + empty.path(), dir / "eicar.com"}).exitCode, 4);
  EXPECT_EQ(RunSweep({"-bogus", dir / "eicar.com"}).exitCode, 64);
  HM_REQUIRE(access("/usr/bin/zip", X_OK) == 0, "zip");
  ASSERT_TRUE(MakeEncryptedZip(dir / "locked.zip", dir / "a clean file.txt"));
  EXPECT_EQ(RunSweep({dir / "locked.zip"}).exitCode, 2);
}

// The command-line mode with the shipped program.
TEST(SweepProgram, TheScannerInCommandLineMode) {
  ScannerEnv env;
  ScannerEnv::Settings([](CRegistry& k) {
    k.SetValue("VirusEngine", 1);
    // SweepPath points at the folder of the test binaries, so the shipped sweep is found there and
    // no "not present" line is logged.
    k.SetValue("SweepPath", hmtest::BinPath("").c_str());
  });
  VirusScanner scanner;
  EXPECT_EQ(env.Log().find("sweep.exe not present"), std::string::npos);
  hmtest::WriteFile(env.State("eicar file.com"), EicarTestFile());
  std::string path = env.State("eicar file.com");
  {
    StdioFile copy(fopen(env.State("copy").c_str(), "wb"));
    EXPECT_TRUE(scanner.ScanFile(path, copy.get(), env.descriptor));
  }
  std::string notice = hmtest::ReadFile(env.State("copy"));
  // The removed part's name keeps its space, so a path with a space survives the trip through
  // sweep.
  EXPECT_NE(notice.find("\tname=\"Removed Attachment (eicar file.com).txt\"\r\n"), std::string::npos) << notice;
  EXPECT_NE(notice.find("\tProject.Test.EICAR\r\n"), std::string::npos) << notice;
  // msg00001.msg is the spool file name this environment uses.
  EXPECT_NE(env.Log().find("virus: msg00001.msg, component eicar file.com contains Project.Test.EICAR virus"),
            std::string::npos);
}

}  // namespace

namespace {

// Bytes in memory get the verdict and names of a file holding them: the
// test files of every container, EICAR, a clean text, an encrypted zip,
// with each option switched off in turn.
TEST(ClamEngine, MemoryScansAsFileScans) {
  auto engine = Engine();
  ASSERT_TRUE(engine);
  hmtest::TempDir dir;
  std::vector<std::string> paths;
  hmtest::WriteFile(dir / "eicar.com", EicarTestFile());
  hmtest::WriteFile(dir / "clean.txt", "Nothing to see here.\r\n");
  hmtest::WriteFile(dir / "page.html", "<html><body><p>" + EicarTestFile() + "</p></body></html>\r\n");
  paths = {dir / "eicar.com", dir / "clean.txt", dir / "page.html"};
  // The encrypted zip is added only when zip can make it; otherwise it is left out without
  // failing.
  if (MakeEncryptedZip(dir / "locked.zip", dir / "eicar.com")) paths.push_back(dir / "locked.zip");
  if (access(kTestFiles, R_OK) == 0)
    for (const auto& f : hmtest::ListDir(kTestFiles)) paths.push_back(std::string(kTestFiles) + "/" + f);
  // options[0] keeps every default; each of the others switches exactly one option off.
  std::vector<ClamScanOptions> options(5);
  options[1].archives = false;
  options[2].full = false;
  options[3].macros = false;
  options[4].mail = false;
  for (const auto& path : paths) {
    const std::string bytes = hmtest::ReadFile(path);
    for (size_t o = 0; o < options.size(); ++o) {
      SCOPED_TRACE(path + " options " + std::to_string(o));
      ClamScanOutcome file = engine->ScanFile(path, options[o]);
      // The file's path is passed as the memory scan's name, so both scans see the same name.
      ClamScanOutcome memory = engine->ScanMemory(bytes, path, options[o]);
      EXPECT_EQ(memory.verdict, file.verdict);
      EXPECT_EQ(memory.names, file.names);
      // engineError is compared too, so a failed scan must fail the same way by both routes.
      EXPECT_EQ(memory.engineError, file.engineError);
    }
  }
}

// libclamav's scratch folder: none (its default), or a folder of ours
// alone on a memory file system.
// Option values are read as sscanf's "%u" reads them; "0" and "1" (what
// the scanner sends before every scan) without it.
TEST(ClamEngine, OptionValuesReadAsUnsignedNumbers) {
  // Each ClamSaviEngine below wraps this one loaded engine.
  auto shared = Engine();
  ASSERT_TRUE(shared);
  struct Case {
    const char* value;
    SaviResult result;
    bool on;
  } cases[] = {
      {"0", kSaviOk, false},    {"1", kSaviOk, true},     {"2", kSaviOk, true},    {" 1", kSaviOk, true},
      {"+0", kSaviOk, false},   {"01", kSaviOk, true},    {"1x", kSaviOk, true},   {"00", kSaviOk, false},
      {"", kSaviInvalidArg, false}, {"x", kSaviInvalidArg, false}, {"-", kSaviInvalidArg, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("value '") + c.value + "'");
    unsigned expected = 0;
    // sscanf's own reading decides each row: " 1" skips the space and reads 1, "1x" reads 1, "+0"
    // reads 0, while "", "x" and "-" read nothing and must be rejected.
    ASSERT_EQ(std::sscanf(c.value, "%u", &expected) == 1, c.result == kSaviOk);
    ASSERT_EQ(expected != 0, c.on);
    // Both earlier settings are tried, so a rejected value is shown to leave the option as it was;
    // "x" after "1" keeps full on.
    for (bool before : {false, true}) {
      ClamSaviEngine engine(shared);
      engine.LoadConfigDefaults();
      engine.SetConfigValue("FullSweep", 3, before ? "1" : "0");
      EXPECT_EQ(engine.SetConfigValue("FullSweep", 3, c.value), c.result);
      // An accepted value sets full to whether the number is nonzero; a rejected one keeps the
      // earlier setting.
      EXPECT_EQ(engine.Options().full, c.result == kSaviOk ? c.on : before);
    }
  }
}

TEST(ClamEngine, ScratchFolderIsPrivate) {
  const std::string& folder = ClamEngine::ScratchFolder();
  // An empty folder means libclamav's default is in use, which this test does not cover.
  if (folder.empty()) GTEST_SKIP() << "no memory file system: libclamav's default folder";
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, geteuid());
  // No group or other permission bits: 0700 passes, 0750 fails.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

}  // namespace
