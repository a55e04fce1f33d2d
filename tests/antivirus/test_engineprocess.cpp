// Tests of the engine and scanner processes as the proxy uses them
// (EngineProcess over the real "hmscan" and the project's signatures):
// they answer as the engine in this process does, a scanner that dies or
// stops answering costs one scan and another is forked, a scanner holds
// nothing but its channel, and both end with the program that started
// them.
#include "engineprocess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <sstream>

#include "attachment_streams.h"
#include "clamengine.h"
#include "scanner_env.h"
#include "signaturefiles.h"

namespace {

std::string Signatures() { return hmtest::BinPath("signatures"); }

// The lines of /proc/<pid>/status that start with field.
std::string StatusField(int pid, const std::string& field) {
  std::istringstream status(hmtest::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      size_t value = line.find_first_not_of(" \t", field.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  return {};
}

bool Gone(int pid) {
  std::string stat = hmtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// Whether the process is stopped (SIGSTOP has taken effect).
bool Stopped(int pid) { return StatusField(pid, "State").compare(0, 1, "T") == 0; }

// The scanner answers every file and buffer as the engine in this process
// does: the same verdicts and names.
TEST(EngineProcess, AnswersAsTheEngineInThisProcess) {
  ScannerEnv env;
  std::string error;
  auto local = ClamEngine::ForFolder(Signatures(), error);
  ASSERT_TRUE(local) << error;
  EngineProcess process(Signatures(), kEngineAnswerMs);
  ASSERT_TRUE(process.Ready(error)) << error;
  EXPECT_EQ(process.EngineVersion(), ClamEngine::Version());
  hmtest::TempDir dir;
  struct Row {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"EICAR", EicarTestFile()},
      {"clean text", "Minutes of the Tuesday meeting.\r\n"},
      {"EICAR in zips 3 deep", hmtest::NestedZips("eicar.com", EicarTestFile(), 3)},
      {"a clean file in zips nested past the engine's limit", hmtest::NestedZips("a.txt", "clean", 20)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir / "part.bin";
    hmtest::WriteFile(path, row.bytes);
    ClamScanOutcome expected = local->ScanFile(path, ClamScanOptions());
    for (const ClamScanOutcome& got :
         {process.ScanFile(path, ClamScanOptions()), process.ScanMemory(row.bytes, path, ClamScanOptions())}) {
      EXPECT_EQ(got.verdict, expected.verdict);
      EXPECT_EQ(got.names, expected.names);
      EXPECT_EQ(got.engineError, expected.engineError);
      EXPECT_EQ(got.engineErrorName, expected.engineErrorName);
    }
  }
  EXPECT_NE(env.Log().find("virus: libclamav stopped at its limit (Heuristics.Limits.Exceeded.MaxRecursion)"),
            std::string::npos)
      << "the engine's lines reach the proxy's log";
  EXPECT_EQ(process.ScanFile(dir / "nothere", ClamScanOptions()).systemError, ENOENT);
}

// A scanner that dies or stops answering during a scan costs that scan
// alone: it is answered as unreadable, the log says what happened, and
// the next scan finds a new scanner.
TEST(EngineProcess, ADeadOrHungScannerCostsOneScan) {
  struct Row {
    const char* what;
    int signal;  // sent to the stopped scanner; 0: left stopped
    int error;
    const char* line;
  } rows[] = {
      {"killed", SIGKILL, kScannerDiedError, "ended with signal 9 (SIGKILL) while it scanned part.bin"},
      {"a fault", SIGSEGV, kScannerDiedError, "ended with signal 11 (SIGSEGV) while it scanned part.bin"},
      {"no answer", 0, kScannerHungError, "did not answer within 1 s while it scanned part.bin"},
  };
  hmtest::TempDir dir;
  const std::string path = dir / "part.bin";
  hmtest::WriteFile(path, EicarTestFile());
  // In the sanitizer build a SIGSEGV is the signal's, as in the shipped
  // one, not the sanitizer's report and exit.
  const char* asan = getenv("ASAN_OPTIONS");
  hmtest::ScopedEnv segv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":handle_segv=0").c_str());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScannerEnv env;
    EngineProcess process(Signatures(), 1000);
    std::string error;
    ASSERT_TRUE(process.Ready(error)) << error;
    const int first = process.Pid();
    const int engine = process.EnginePid();
    ASSERT_EQ(kill(first, SIGSTOP), 0);
    ASSERT_TRUE(hmtest::WaitUntil([&] { return Stopped(first); }));
    // The request waits in the channel while the scanner is stopped.
    auto scan = std::async(std::launch::async, [&] { return process.ScanFile(path, ClamScanOptions()); });
    if (row.signal) {
      ASSERT_EQ(scan.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
      kill(first, row.signal);
      kill(first, SIGCONT);
    }
    ClamScanOutcome lost = scan.get();
    EXPECT_EQ(lost.verdict, ClamScanOutcome::Verdict::Unreadable);
    EXPECT_EQ(lost.systemError, row.error);
    EXPECT_TRUE(Gone(first));
    EXPECT_NE(env.Log().find(row.line), std::string::npos) << env.Log();
    ClamScanOutcome next = process.ScanFile(path, ClamScanOptions());
    EXPECT_EQ(next.verdict, ClamScanOutcome::Verdict::Virus);
    EXPECT_NE(process.Pid(), first);
    EXPECT_NE(env.Log().find("virus: Scanner process " + std::to_string(process.Pid()) + " started"),
              std::string::npos);
    EXPECT_EQ(process.EnginePid(), engine) << "forked from the engine already loaded, not loaded again";
  }
}

// A scanner found dead between two scans is started again and the scan
// is made: nothing is lost.
TEST(EngineProcess, AScannerDeadBetweenScansIsStartedAgain) {
  ScannerEnv env;
  EngineProcess process(Signatures(), kEngineAnswerMs);
  std::string error;
  ASSERT_TRUE(process.Ready(error)) << error;
  const int first = process.Pid();
  kill(first, SIGKILL);
  ASSERT_TRUE(hmtest::WaitUntil([&] { return Gone(first); }));
  EXPECT_EQ(process.ScanMemory(EicarTestFile(), "eicar.com", ClamScanOptions()).verdict,
            ClamScanOutcome::Verdict::Virus);
  EXPECT_NE(process.Pid(), first);
}

// The scanner holds its channel and nothing else: no other descriptor,
// an environment of its scratch folder's variable only, no new
// privileges, a system call filter, no core file.
TEST(EngineProcess, TheScannerHoldsOnlyItsChannel) {
  ScannerEnv env;
  hmtest::ScopedEnv secret("HOLLOWMERE_TEST_SECRET", "the password");
  EngineProcess process(Signatures(), kEngineAnswerMs);
  std::string error;
  ASSERT_TRUE(process.Ready(error)) << error;
  // A scan first: the filter is in place from the first request on.
  ASSERT_EQ(process.ScanMemory("clean", "a.txt", ClamScanOptions()).verdict, ClamScanOutcome::Verdict::Clean);
  const std::string proc = "/proc/" + std::to_string(process.Pid());
  EXPECT_EQ(hmtest::ListDir(proc + "/fd"), (std::vector<std::string>{"0", "1", "2"}));
  char target[256] = {};
  ASSERT_GT(readlink((proc + "/fd/0").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target).compare(0, 7, "socket:"), 0) << target;
  for (int fd : {1, 2}) {
    char out[256] = {};
    ASSERT_GT(readlink((proc + "/fd/" + std::to_string(fd)).c_str(), out, sizeof out - 1), 0);
    EXPECT_STREQ(out, "/dev/null");
  }
  std::string environ = hmtest::ReadFile(proc + "/environ");
  EXPECT_EQ(environ.find("HOLLOWMERE_TEST_SECRET"), std::string::npos);
  EXPECT_EQ(environ.find("XDG_DATA_HOME"), std::string::npos) << "no way to the settings";
  EXPECT_EQ(hmtest::ReadFile(proc + "/cmdline"), EngineProcess::ProgramPath() + '\0' + Signatures() + '\0' +
                                                     std::to_string(kEngineAnswerMs / 1000) + '\0');
  for (int pid : {process.Pid(), process.EnginePid()}) {
    SCOPED_TRACE(pid == process.Pid() ? "the scanner" : "the engine process");
    EXPECT_EQ(StatusField(pid, "NoNewPrivs"), "1");
    EXPECT_EQ(StatusField(pid, "Seccomp"), "2");
    std::string limits = hmtest::ReadFile("/proc/" + std::to_string(pid) + "/limits");
    EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos) << limits;
  }
  EXPECT_EQ(hmtest::ListDir("/proc/" + std::to_string(process.EnginePid()) + "/fd"),
            (std::vector<std::string>{"0", "1", "2"}));
}

// The scanner ends when the program that started it ends, even killed.
TEST(EngineProcess, TheScannerEndsWithItsProgram) {
  ScannerEnv env;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    EngineProcess process(Signatures(), kEngineAnswerMs);
    std::string error;
    int pids[2] = {0, 0};
    if (process.Ready(error)) pids[0] = process.Pid(), pids[1] = process.EnginePid();
    if (write(pipeFds[1], pids, sizeof pids) != sizeof pids) _exit(1);
    pause();
    _exit(0);
  }
  close(pipeFds[1]);
  int pids[2] = {0, 0};
  ASSERT_EQ(read(pipeFds[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
  close(pipeFds[0]);
  ASSERT_GT(pids[0], 0);
  ASSERT_GT(pids[1], 0);
  kill(program, SIGKILL);
  int status;
  waitpid(program, &status, 0);
  EXPECT_TRUE(hmtest::WaitUntil([&] { return Gone(pids[0]); })) << "the scanner outlived its program";
  EXPECT_TRUE(hmtest::WaitUntil([&] { return Gone(pids[1]); })) << "the engine process outlived its program";
}

// A folder without signatures: no engine, and libclamav's reason.
TEST(EngineProcess, AFolderWithoutSignaturesIsNotReady) {
  ScannerEnv env;
  hmtest::TempDir empty;
  EngineProcess process(empty.path(), kEngineAnswerMs);
  std::string error;
  EXPECT_FALSE(process.Ready(error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(process.Pid(), 0);
}

}  // namespace
