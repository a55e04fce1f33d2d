// hmscan: the scanner process that holds the virus engine for hmpro.
//   hmscan SIGNATURE-FOLDER ANSWER-BOUND-SECONDS
// Started by the proxy (EngineProcess) with its channel, a SOCK_SEQPACKET
// socket, as standard input and nothing else: no settings, no password, no
// other descriptor, an environment of its scratch folder's variable only.
// It loads the engine once, says so (the hello), and then scans the
// descriptor of each request, one at a time, on its one thread, until the
// proxy closes the channel. Before the first request it gives up what it
// no longer needs (see LockDown).
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
// Descriptors the scanner may hold: its channel, the part, libclamav's
// scratch files for the archives it unpacks (one or two a level), its
// own few.
constexpr rlim_t kMaxDescriptors = 128;

// System calls the scanner never needs once its engine is loaded: running
// programs, new processes, new sockets and connections, other processes'
// memory and signals, and the kernel's administrative calls. Each fails
// with EPERM; everything else (reading the part, libclamav's scratch
// files, memory) stays as it is.
bool LockDown() {
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  // A crash writes no core file: it would hold the mail under scan.
  struct rlimit none {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  struct rlimit files {kMaxDescriptors, kMaxDescriptors};
  ::setrlimit(RLIMIT_NOFILE, &files);
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (!filter) return false;
  static const char* const kDenied[] = {
      "execve", "execveat", "fork", "vfork", "socket", "connect", "bind", "listen", "accept", "accept4",
      "ptrace", "process_vm_readv", "process_vm_writev", "kill", "mount", "umount2", "pivot_root",
      "chroot", "setns", "unshare", "bpf", "perf_event_open", "keyctl", "add_key", "request_key",
      "io_uring_setup", "init_module", "finit_module", "delete_module", "kexec_load", "reboot",
      "swapon", "swapoff", "setuid", "setgid", "setreuid", "setregid", "setresuid", "setresgid"};
  bool ok = true;
  for (const char* name : kDenied) {
    int call = seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR) continue;  // not a call of this machine
    if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0) != 0) ok = false;
  }
  // New processes (a clone without CLONE_THREAD) too; threads stay
  // possible. clone3's flags lie in memory the filter cannot read: it
  // answers "not here", and the C library falls back to clone.
  if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                       SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)) != 0)
    ok = false;
  int clone3 = seccomp_syscall_resolve_name("clone3");
  if (clone3 != __NR_SCMP_ERROR && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), clone3, 0) != 0) ok = false;
  if (ok && seccomp_load(filter) != 0) ok = false;
  seccomp_release(filter);
  return ok;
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
  if (!LockDown()) {
    // Not a reason to scan nothing: the proxy's parts are scanned as they
    // would be without the filter.
    lines.push_back({LOG_WARNING, "virus: The scanner process could not install its system call filter"});
  }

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
    // the proxy has given up on it and starts another.
    ::alarm(static_cast<unsigned>(boundSeconds) + 5);
    reply.outcome = engine->ScanDescriptor(fd, request.name, request.options);
    ::alarm(0);
    ::close(fd);
    reply.log = std::move(lines);
    lines.clear();
    if (!scanwire::Send(kChannel, scanwire::Encode(reply))) return 1;
  }
}
