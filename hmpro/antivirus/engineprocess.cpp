// The engine and scanner processes as the proxy sees them: the engine
// process's start with nothing but its channel, its hello, its scanners,
// one scan request at a time under a lock, and what follows when a
// scanner dies or hangs.
#include "engineprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "clamsaviengine.h"
#include "eventlog.h"
#include "eventlogcapture.h"
#include "platform/fsops.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "scanwire.h"
#include "workfiles.h"

namespace {

// Set by StopAll: no scanner starts any more.
std::atomic<bool> gStopping{false};

std::mutex gProcessesMutex;
// Never destroyed: a scan still under way while the program exits finds
// its scanner.
std::map<std::string, std::shared_ptr<EngineProcess>>& Processes() {
  static auto* processes = new std::map<std::string, std::shared_ptr<EngineProcess>>();
  return *processes;
}

int AnswerBoundMs() {
  const char* text = getenv("HOLLOWMERE_SCAN_BOUND_MS");
  if (text && *text) {
    char* end = nullptr;
    long ms = strtol(text, &end, 10);
    if (end && *end == '\0' && ms > 0 && ms <= kEngineAnswerMs) return static_cast<int>(ms);
  }
  return kEngineAnswerMs;
}

// A line about the scanner process itself, written now even on a thread
// whose lines are kept for later or dropped (a check's lane, a prescan):
// the process's start, end and hang are the program's, not one check's.
template <typename... Args>
void LogNow(int level, const char* format, Args... args) {
  EventLogLines lines;
  {
    CEventLogCapture capture(lines);
    CEventLog().LogEvent(level, format, args...);
  }
  WriteEventLogLines(lines);
}

ClamScanOutcome Unreadable(int error) {
  ClamScanOutcome out;
  out.verdict = ClamScanOutcome::Verdict::Unreadable;
  out.systemError = error;
  return out;
}

// How a process's end reads in the log: "signal 9 (KILL)", "exit code 3".
std::string EndText(int status) {
  if (status > 128) {
    const char* name = sigabbrev_np(status - 128);
    return "signal " + std::to_string(status - 128) + (name ? std::string(" (SIG") + name + ")" : "");
  }
  if (status >= 0) return "exit code " + std::to_string(status);
  return "an unknown end";
}

// Waits up to ms for fd to be readable (or closed): false on a time-out.
bool AwaitReadable(int fd, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left < 0) left = 0;
    struct pollfd p {fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // the read that follows reports it
  }
}

}  // namespace

// How long the engine process may take to fork a scanner.
constexpr int kScannerStartMs = 10000;

// What changes while the processes run, behind one lock: one request at a
// time crosses a channel, whichever thread sends it.
struct EngineProcess::Live {
  enum class State { Stopped, Loading, Ready };

  Live(std::string f, int ms) : folder(std::move(f)), answerMs(ms) {}

  // Starts the engine process: Loading on success.
  bool Start(std::string& error);
  // Waits for the hello of an engine process that is loading, then has it
  // fork a scanner: Ready on success.
  bool AwaitHello(std::string& error);
  bool EnsureReady(std::string& error);
  // A new scanner from the engine process, in place of the one before
  // (which has ended or is killed now: its channel is closed here, and
  // previousEnd is how it ended, -1 when there was none or it is not
  // known). False when the engine process is gone too (it is ended then).
  bool NewScanner(int& previousEnd, std::string& error);
  // The engine process and its scanner are ended (the channels closed;
  // signal > 0: sent first); the engine process reaped.
  void End(int signal);
  ClamScanOutcome Scan(int fd, const std::string& name, const ClamScanOptions& options);

  const std::string folder;
  const int answerMs;
  std::mutex mutex;
  std::atomic<State> state{State::Stopped};
  std::atomic<int> enginePid{0};
  std::atomic<int> scannerPid{0};
  std::atomic<uint32_t> version{0};
  tw::ChildProcess engine;
  tw::UniqueFd control;  // the engine process's channel
  tw::UniqueFd channel;  // the scanner's
};

bool EngineProcess::Live::Start(std::string& error) {
  if (gStopping) {
    error = "the program is stopping";
    return false;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("no socket pair: ") + strerror(errno);
    return false;
  }
  tw::UniqueFd mine(pair[0]), theirs(pair[1]);
  // Only what the engine needs: its signature folder, the bound of one
  // scan, and where its scratch files go; no settings, no other
  // descriptor.
  std::vector<std::string> argv = {ProgramPath(), folder, std::to_string((answerMs + 999) / 1000)};
  std::vector<std::string> env;
  if (const char* runtime = getenv("XDG_RUNTIME_DIR")) env.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
  if (!engine.StartIsolated(argv[0], argv, env, theirs.get())) {
    error = "cannot start " + argv[0] + ": " + strerror(errno);
    return false;
  }
  control = std::move(mine);
  enginePid = engine.pid();
  state = State::Loading;
  LogNow(LOG_INFO, "virus: Engine process %d started for %s", engine.pid(), folder.c_str());
  return true;
}

bool EngineProcess::Live::AwaitHello(std::string& error) {
  std::string bytes;
  int fd = -1;
  scanwire::Hello hello;
  if (!AwaitReadable(control.get(), kEngineLoadMs)) {
    error = "the engine process did not load its engine in time";
    End(SIGKILL);
    return false;
  }
  bool got = scanwire::Receive(control.get(), bytes, fd);
  if (fd >= 0) ::close(fd);
  if (!got || !scanwire::Decode(bytes, hello)) {
    End(got ? SIGKILL : 0);
    error = "the engine process ended before its engine was loaded";
    return false;
  }
  if (!hello.loaded) {
    error = hello.error;
    End(0);
    return false;
  }
  version = hello.version;
  LogNow(LOG_INFO, "virus: Engine process %d loaded %u signatures in %u ms", enginePid.load(), hello.signatures,
         hello.loadMs);
  int previousEnd;
  if (!NewScanner(previousEnd, error)) return false;
  state = State::Ready;
  return true;
}

bool EngineProcess::Live::NewScanner(int& previousEnd, std::string& error) {
  previousEnd = -1;
  channel.reset();
  scannerPid = 0;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("no socket pair: ") + strerror(errno);
    End(SIGKILL);
    return false;
  }
  tw::UniqueFd mine(pair[0]), theirs(pair[1]);
  std::string bytes;
  int fd = -1;
  scanwire::ScannerStarted started;
  bool sent = scanwire::Send(control.get(), scanwire::Encode(scanwire::ScannerRequest()), theirs.get());
  theirs.reset();
  bool got = sent && AwaitReadable(control.get(), kScannerStartMs) && scanwire::Receive(control.get(), bytes, fd);
  if (fd >= 0) ::close(fd);
  if (!got || !scanwire::Decode(bytes, started)) {
    error = "the engine process did not start a scanner";
    End(SIGKILL);
    return false;
  }
  previousEnd = started.previousEnd;
  channel = std::move(mine);
  scannerPid = started.pid;
  LogNow(LOG_INFO, "virus: Scanner process %d started from engine process %d", started.pid, enginePid.load());
  return true;
}

bool EngineProcess::Live::EnsureReady(std::string& error) {
  if (state == State::Stopped && !Start(error)) return false;
  if (state == State::Loading) return AwaitHello(error);
  return true;
}

void EngineProcess::Live::End(int signal) {
  channel.reset();
  control.reset();
  if (int scanner = scannerPid; scanner > 0 && signal > 0) ::kill(scanner, signal);
  if (engine.running()) {
    // Processes that were not told to end end at their channels' close.
    if (signal > 0) engine.Signal(signal);
    int status = engine.Wait(signal > 0 ? 5000 : 2000);
    if (status < 0 && engine.running()) {
      engine.Signal(SIGKILL);
      engine.Wait(5000);
    }
  }
  enginePid = 0;
  scannerPid = 0;
  state = State::Stopped;
}

ClamScanOutcome EngineProcess::Live::Scan(int fd, const std::string& name, const ClamScanOptions& options) {
  std::lock_guard<std::mutex> lock(mutex);
  CEventLog log;
  scanwire::ScanRequest request;
  request.options = options;
  request.name = name;
  const std::string message = scanwire::Encode(request);
  // After a scanner died or hung: the next one, forked at once. Its
  // predecessor's end for the log; a restart of the engine process when
  // that is gone too.
  auto replace = [this](int& previousEnd) {
    std::string error;
    if (gStopping || NewScanner(previousEnd, error)) return;
    LogNow(LOG_ERROR, "virus: The engine process is gone (%s): it is started again", error.c_str());
  };
  // A scanner found gone before it took the request (it died between
  // scans) is replaced and asked once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string error;
    if (!EnsureReady(error)) {
      log.LogEvent(LOG_ERROR, "virus: No scanner process to scan %s: %s", LogText(name).c_str(), error.c_str());
      return Unreadable(kScannerNotStartedError);
    }
    const int scanner = scannerPid;
    if (!scanwire::Send(channel.get(), message, fd)) {
      int previousEnd;
      replace(previousEnd);
      LogNow(LOG_ERROR, "virus: The scanner process %d had ended with %s; another takes its place", scanner,
             EndText(previousEnd).c_str());
      continue;
    }
    if (!AwaitReadable(channel.get(), answerMs)) {
      ::kill(scanner, SIGKILL);
      int previousEnd;
      replace(previousEnd);
      LogNow(LOG_ERROR,
             "virus: The scanner process %d did not answer within %d s while it scanned %s: it was ended, the part "
             "is withheld, and another scanner takes its place",
             scanner, (answerMs + 999) / 1000, LogText(name).c_str());
      return Unreadable(kScannerHungError);
    }
    std::string bytes;
    int received = -1;
    bool got = scanwire::Receive(channel.get(), bytes, received);
    if (received >= 0) ::close(received);
    scanwire::ScanReply reply;
    if (!got || !scanwire::Decode(bytes, reply)) {
      if (got) ::kill(scanner, SIGKILL);
      int previousEnd;
      replace(previousEnd);
      LogNow(LOG_ERROR,
             "virus: The scanner process %d ended with %s while it scanned %s: the part is withheld, and another "
             "scanner takes its place",
             scanner, got ? "a reply it could not have sent" : EndText(previousEnd).c_str(), LogText(name).c_str());
      return Unreadable(kScannerDiedError);
    }
    for (const auto& line : reply.log) log.LogEvent(line.level, "%s", line.text.c_str());
    return reply.outcome;
  }
  return Unreadable(kScannerDiedError);
}

EngineProcess::EngineProcess(std::string folder, int answerMs)
    : m_live(std::make_unique<Live>(std::move(folder), answerMs)) {}

EngineProcess::~EngineProcess() {
  std::lock_guard<std::mutex> lock(m_live->mutex);
  m_live->End(0);
}

std::shared_ptr<EngineProcess> EngineProcess::ForFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(gProcessesMutex);
  auto& processes = Processes();
  auto found = processes.find(folder);
  if (found != processes.end()) return found->second;
  auto process = std::make_shared<EngineProcess>(folder, AnswerBoundMs());
  processes[folder] = process;
  return process;
}

void EngineProcess::StopAll() {
  gStopping = true;
  std::map<std::string, std::shared_ptr<EngineProcess>> processes;
  {
    std::lock_guard<std::mutex> lock(gProcessesMutex);
    processes = Processes();
  }
  for (auto& [folder, process] : processes) {
    Live& live = *process->m_live;
    std::unique_lock<std::mutex> lock(live.mutex, std::try_to_lock);
    if (lock.owns_lock()) {
      live.End(0);
    } else {
      // A scan under way (its worker still running): the processes are
      // killed, the scan answers as failed, and nothing starts again.
      if (int pid = live.scannerPid; pid > 0) ::kill(pid, SIGKILL);
      if (int pid = live.enginePid; pid > 0) ::kill(pid, SIGKILL);
    }
  }
}

void EngineProcess::Forget(const std::string& folder) {
  std::shared_ptr<EngineProcess> process;
  {
    std::lock_guard<std::mutex> lock(gProcessesMutex);
    auto found = Processes().find(folder);
    if (found == Processes().end()) return;
    process = found->second;
  }
  std::lock_guard<std::mutex> lock(process->m_live->mutex);
  process->m_live->End(0);
}

std::string EngineProcess::ProgramPath() { return tw::ProgramFolder() + "/hmscan"; }

bool EngineProcess::Ready(std::string& error) {
  if (m_live->state == Live::State::Ready) return true;
  std::lock_guard<std::mutex> lock(m_live->mutex);
  return m_live->EnsureReady(error);
}

ClamScanOutcome EngineProcess::ScanFile(const std::string& path, const ClamScanOptions& options) const {
  tw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return Unreadable(errno);
  return m_live->Scan(fd.get(), FileNamePart(path), options);
}

ClamScanOutcome EngineProcess::ScanMemory(const std::string& bytes, const std::string& path,
                                          const ClamScanOptions& options) const {
  // The bytes go over in a memory file of their own: the scanner sees
  // this part and nothing else.
  tw::UniqueFd fd(::memfd_create("hmscan-part", MFD_CLOEXEC));
  if (!fd.valid()) return Unreadable(errno);
  if (!tw::WriteAll(fd.get(), bytes.data(), bytes.size())) return Unreadable(errno);
  return m_live->Scan(fd.get(), FileNamePart(path), options);
}

uint32_t EngineProcess::EngineVersion() const { return m_live->version; }

int EngineProcess::Pid() const { return m_live->scannerPid; }

int EngineProcess::EnginePid() const { return m_live->enginePid; }

SaviEngineFactory EngineProcessFactory(const std::string& folder) {
  return [folder](std::unique_ptr<SaviEngine>& engine) -> SaviResult {
    auto process = EngineProcess::ForFolder(folder);
    std::string error;
    if (!process->Ready(error)) {
      CEventLog log;
      log.LogEvent(LOG_ERROR, "virus: No signatures loaded from %s: %s", folder.c_str(), error.c_str());
      return kSaviNoSignatures;
    }
    engine = std::make_unique<ClamSaviEngine>(std::move(process));
    return kSaviOk;
  };
}
