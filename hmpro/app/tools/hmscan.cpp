// hmscan: the engine process that holds the virus engine for hmpro, and
// the scanner processes it forks.
//   hmscan SIGNATURE-FOLDER ANSWER-BOUND-SECONDS
// Started by the proxy (EngineProcess) with its channel, a SOCK_SEQPACKET
// socket, as standard input and nothing else: no settings, no password, no
// other descriptor, an environment of its scratch folder's variable only.
// It loads the engine once and says so (the hello). Then, for each request
// on its channel, it forks a scanner process that serves the channel that
// came with the request: one scan at a time, on its one thread, until the
// proxy closes that channel. A scanner that crashes or hangs is replaced by
// the next fork in milliseconds, the compiled engine shared with it page
// for page (copy on write) instead of loaded again. Both give up what they
// do not need (see LockDown) before they take a request.
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "clamengine.h"
#include "eventlog.h"
#include "scanwire.h"

namespace {

constexpr int kChannel = 0;
// Descriptors a process may hold: its channel, the part, libclamav's
// scratch files for the archives it unpacks (one or two a level), its
// own few.
constexpr rlim_t kMaxDescriptors = 128;

// Whether the process may still make processes (the engine process forks
// its scanners; a scanner makes none).
enum class Forks { Allowed, Denied };

// System calls neither process needs once the engine is loaded: running
// programs, new sockets and connections, other processes' memory and
// signals, and the kernel's administrative calls; for a scanner, new
// processes too. Each fails with EPERM; everything else (reading the
// part, libclamav's scratch files, memory) stays as it is. Filters stack:
// a scanner adds its own to the one it was forked with.
bool LockDown(Forks forks) {
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  // A crash writes no core file: it would hold the mail under scan.
  struct rlimit none {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  struct rlimit files {kMaxDescriptors, kMaxDescriptors};
  ::setrlimit(RLIMIT_NOFILE, &files);
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (!filter) return false;
  static const char* const kDenied[] = {
      "execve", "execveat", "socket", "connect", "bind", "listen", "accept", "accept4", "ptrace",
      "process_vm_readv", "process_vm_writev", "kill", "mount", "umount2", "pivot_root", "chroot", "setns",
      "unshare", "bpf", "perf_event_open", "keyctl", "add_key", "request_key", "io_uring_setup", "init_module",
      "finit_module", "delete_module", "kexec_load", "reboot", "swapon", "swapoff", "setuid", "setgid",
      "setreuid", "setregid", "setresuid", "setresgid"};
  static const char* const kForks[] = {"fork", "vfork"};
  bool ok = true;
  auto deny = [&](const char* name, int error) {
    int call = seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR) return;  // not a call of this machine
    if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), call, 0) != 0) ok = false;
  };
  if (forks == Forks::Denied) {
    for (const char* name : kForks) deny(name, EPERM);
    // A clone without CLONE_THREAD is a new process; threads stay
    // possible. clone3's flags lie in memory the filter cannot read: it
    // answers "not here", and the C library falls back to clone.
    if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                         SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)) != 0)
      ok = false;
    deny("clone3", ENOSYS);
  } else {
    for (const char* name : kDenied) deny(name, EPERM);
  }
  if (ok && seccomp_load(filter) != 0) ok = false;
  seccomp_release(filter);
  return ok;
}

// A scanner process: scans what comes on its channel until the channel
// ends. Its exit status.
int Serve(const ClamEngine& engine, int boundSeconds, std::vector<scanwire::LogLine>& lines) {
  if (!LockDown(Forks::Denied))
    lines.push_back({LOG_WARNING, "virus: The scanner process could not install its system call filter"});
  std::string bytes;
  for (;;) {
    int fd = -1;
    if (!scanwire::Receive(kChannel, bytes, fd)) return errno == 0 ? 0 : 1;
    scanwire::ScanRequest request;
    scanwire::ScanReply reply;
    if (fd < 0 || !scanwire::Decode(bytes, request)) {
      // Not a request the proxy sends: the channel is not the proxy's.
      if (fd >= 0) ::close(fd);
      return 65;
    }
    // A scan that outlives the proxy's bound ends this process (SIGALRM):
    // the proxy has given up on it and asks for another.
    ::alarm(static_cast<unsigned>(boundSeconds) + 5);
    reply.outcome = engine.ScanDescriptor(fd, request.name, request.options);
    ::alarm(0);
    ::close(fd);
    reply.log = std::move(lines);
    lines.clear();
    if (!scanwire::Send(kChannel, scanwire::Encode(reply))) return 1;
  }
}

// How a scanner ended, as tw::ChildProcess::Wait tells it.
int EndStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const std::string folder = argv[1];
  const int boundSeconds = std::atoi(argv[2]);
  if (boundSeconds <= 0) return 64;

  // The engine's log lines go back with the reply they belong to; the
  // proxy writes them to its log.
  std::vector<scanwire::LogLine> lines;
  ClamEngine::SetLogSink([&lines](int level, const std::string& text) { lines.push_back({level, text}); });

  scanwire::Hello hello;
  std::string error;
  auto engine = ClamEngine::ForFolder(folder, error);
  hello.loaded = engine != nullptr;
  hello.version = ClamEngine::Version();
  if (engine) {
    hello.signatures = engine->SignatureCount();
    hello.loadMs = static_cast<uint32_t>(engine->LoadMilliseconds());
  } else {
    hello.error = error;
  }
  if (!scanwire::Send(kChannel, scanwire::Encode(hello)) || !engine) return engine ? 1 : 4;
  lines.clear();
  if (!LockDown(Forks::Allowed))
    lines.push_back({LOG_WARNING, "virus: The engine process could not install its system call filter"});

  pid_t scanner = -1;
  std::string bytes;
  for (;;) {
    int fd = -1;
    // The proxy's end: its scanner's channel ends with it.
    if (!scanwire::Receive(kChannel, bytes, fd)) return errno == 0 ? 0 : 1;
    scanwire::ScannerRequest request;
    if (fd < 0 || !scanwire::Decode(bytes, request)) {
      if (fd >= 0) ::close(fd);
      return 65;
    }
    // The scanner before this one has ended, or was killed by the proxy,
    // which asks for the next one only then.
    scanwire::ScannerStarted started;
    if (scanner > 0) {
      int status = 0;
      pid_t r;
      while ((r = ::waitpid(scanner, &status, 0)) < 0 && errno == EINTR) {
      }
      if (r == scanner) started.previousEnd = EndStatus(status);
    }
    scanner = ::fork();
    if (scanner == 0) {
      // The scanner: its channel on standard input, nothing else.
      ::dup2(fd, kChannel);
      ::close(fd);
      _exit(Serve(*engine, boundSeconds, lines));
    }
    ::close(fd);
    if (scanner < 0) return 1;
    started.pid = scanner;
    if (!scanwire::Send(kChannel, scanwire::Encode(started))) return 1;
  }
}
