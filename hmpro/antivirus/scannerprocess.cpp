// Starting the command-line scanner and the update command: an argument
// vector, only descriptors 0-2 inherited, time-limited waits that kill
// and reap a scanner that dies with this process, detached children
// reaped by a thread.
#include "scannerprocess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "platform/fsops.h"

extern char** environ;

namespace {

// How often a time-limited wait looks whether the child ended.
constexpr int kWaitPollMs = 2;

// Owns a posix_spawn file-actions object and destroys it only if its init succeeded, so a caller
// checks ok() before passing get() on.
class SpawnActions {
 public:
  SpawnActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
  ~SpawnActions() {
    if (m_ok) posix_spawn_file_actions_destroy(&m_actions);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &m_actions; }
  bool ok() const { return m_ok; }

 private:
  posix_spawn_file_actions_t m_actions;
  bool m_ok = false;
};

// The same ownership for a posix_spawn attribute object: destroyed only after a successful init,
// checked through ok().
class SpawnAttributes {
 public:
  SpawnAttributes() { m_ok = posix_spawnattr_init(&m_attr) == 0; }
  ~SpawnAttributes() {
    if (m_ok) posix_spawnattr_destroy(&m_attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &m_attr; }
  bool ok() const { return m_ok; }

 private:
  posix_spawnattr_t m_attr;
  bool m_ok = false;
};

// The strings' own buffers, ended by the null pointer that execve and posix_spawn need; the
// pointers last only while argv lives unchanged.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Signals the child gets as they were before any handler of this process.
void ResetSignals(posix_spawnattr_t* attr, short& flags) {
  // A full default set puts every signal back to its default action in the child, and an empty
  // mask leaves none blocked; both take effect only through the flags the caller passes to
  // posix_spawnattr_setflags.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setsigmask(attr, &none);
  flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
}

// The process groups of the command-line scanners running now.
std::mutex gRunningMutex;
std::set<pid_t>& Running() {
  static std::set<pid_t> groups;
  return groups;
}

// The child's side of RunAndWait, between fork and exec: only calls that
// are safe after a fork of a threaded process. It leads a process group
// of its own, dies with the process that started it, writes to stdoutFd,
// inherits no other descriptor and no signal handler; a failed exec
// sends its errno through errorPipe.
[[noreturn]] void ExecScanner(const char* program, char* const* args, int stdoutFd, pid_t parent, int errorPipe) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // it died before the line above
  if (stdoutFd != 1 && ::dup2(stdoutFd, 1) < 0) ::_exit(127);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Resetting SIGKILL and SIGSTOP fails and is ignored; every other handler goes back to its
  // default.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execve(program, args, environ);
  // errno is saved before write can change it; the parent reads exactly sizeof(int) bytes as the
  // exec error.
  int error = errno;
  ssize_t ignored = ::write(errorPipe, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Shell convention: a child killed by signal 9 gives 128 + 9 = 137; any other status gives 255.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

}  // namespace

RunOutcome RunAndWait(const std::string& program, const std::vector<std::string>& argv, int stdoutFd,
                      int timeoutMs) {
  RunOutcome out;
  std::vector<char*> args = ArgvPointers(argv);
  int errorPipe[2];
  // Both ends close on exec, so a successful execve closes the child's write end and the parent's
  // read sees end of file.
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    out.systemError = errno;
    return out;
  }
  const pid_t parent = ::getpid();
  pid_t pid;
  {
    // Registered before it can run: a stop meanwhile ends it too.
    std::lock_guard<std::mutex> lock(gRunningMutex);
    // The fork happens under the lock, so EndScannerProcesses cannot run between the child's start
    // and its registration; the child's copy of the locked mutex is never touched before exec.
    pid = ::fork();
    if (pid == 0) ExecScanner(program.c_str(), args.data(), stdoutFd, parent, errorPipe[1]);
    if (pid > 0) {
      ::setpgid(pid, pid);
      Running().insert(pid);
    }
  }
  // Taken straight after fork, before close can overwrite errno.
  int forkError = errno;
  ::close(errorPipe[1]);
  if (pid < 0) {
    ::close(errorPipe[0]);
    out.systemError = forkError;
    return out;
  }
  // A blocking wait retried on EINTR, then the group is removed so EndScannerProcesses no longer
  // signals it once its process id may be reused.
  auto reaped = [&](int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(gRunningMutex);
    Running().erase(pid);
  };
  int execError = 0;
  ssize_t got;
  // Blocks until exec either succeeds (read answers 0) or fails (the child writes its errno and
  // exits with 127).
  while ((got = ::read(errorPipe[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  ::close(errorPipe[0]);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    int status = 0;
    reaped(status);
    out.systemError = execError;
    return out;
  }
  // The time runs from the successful exec; with timeoutMs 0 the first WNOHANG check finds the
  // deadline passed, and an unfinished child is killed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      {
        std::lock_guard<std::mutex> lock(gRunningMutex);
        Running().erase(pid);
      }
      out.end = RunEnd::Exited;
      out.exitCode = ExitCodeOf(status);
      return out;
    }
    // The group is killed and dropped from the running set, with no further wait.
    if (w < 0 && errno != EINTR) {
      out.end = RunEnd::WaitFailed;
      out.systemError = errno;
      kill(-pid, SIGKILL);
      std::lock_guard<std::mutex> lock(gRunningMutex);
      Running().erase(pid);
      return out;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    tw::SleepMs(kWaitPollMs);
  }
  // Over time: the whole group goes, and the child is reaped.
  kill(-pid, SIGKILL);
  int status = 0;
  // After SIGKILL the blocking wait ends soon.
  reaped(status);
  out.end = RunEnd::TimedOut;
  return out;
}

// Each registered group gets SIGKILL; the entries stay until RunAndWait reaps them, and the lock
// keeps any new fork from registering meanwhile.
void EndScannerProcesses() {
  std::lock_guard<std::mutex> lock(gRunningMutex);
  for (pid_t group : Running()) ::kill(-group, SIGKILL);
}

bool StartDetached(const std::string& program, const std::vector<std::string>& argv, int& pid, int& error) {
  pid = -1;
  error = 0;
  // Only an absolute path is run, with no PATH search; anything else answers ENOENT.
  if (program.empty() || program[0] != '/') {
    error = ENOENT;
    return false;
  }
  SpawnActions actions;
  SpawnAttributes attr;
  if (!actions.ok() || !attr.ok()) {
    error = ENOMEM;
    return false;
  }
  // Descriptors 0-2 are opened on /dev/null, every higher one is closed, and the child starts a
  // session of its own.
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  short flags = POSIX_SPAWN_SETSID;
  ResetSignals(attr.get(), flags);
  posix_spawnattr_setflags(attr.get(), flags);
  std::vector<char*> args = ArgvPointers(argv);
  pid_t child = -1;
  int rc = posix_spawn(&child, program.c_str(), actions.get(), attr.get(), args.data(), environ);
  if (rc != 0) {
    error = rc;
    return false;
  }
  pid = child;
  // A detached thread reaps the child so it leaves no zombie; the pid handed back may name another
  // process once that wait ends.
  std::thread([child] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

// Blanks and tabs split arguments outside double quotes; a quote toggles quoting, and a doubled
// quote inside quotes gives one quote. For example a "b c" gives a and b c, "x""y" gives x"y, and
// "" alone gives one empty argument, because any quote starts an argument.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool inArg = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      inArg = true;
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        cur += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArg) out.push_back(cur);
      cur.clear();
      inArg = false;
    } else {
      cur += c;
      inArg = true;
    }
  }
  if (inArg) out.push_back(cur);
  return out;
}

// A name with a slash is made absolute against the working directory without checking that it
// exists; a bare name is searched in PATH, or in the built-in list when PATH is unset. Relative
// entries are skipped and the first regular executable file wins; the answer is empty when nothing
// is found or getcwd fails.
std::string ResolveProgram(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) {
    if (name[0] == '/') return name;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return "";
    return std::string(cwd) + "/" + name;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The test start <= size lets an empty last entry be visited; the loop ends at the entry with no
  // colon after it.
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/" + name;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return "";
}
