// Kernel thread ids, and ChildProcess: starting, waiting for, signalling
// and detaching a program run from an absolute path.
#include "platform/process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/fsops.h"

// The parent's environment, copied into each child by Start.
extern char** environ;

namespace tw {

namespace {

// The kernel id of a thread never changes, so each thread asks once; a
// forked child (one thread, a new id) asks again.
thread_local unsigned long t_threadId = 0;

void ForgetThreadId() { t_threadId = 0; }

// Registered during static initialisation, so the cached id is cleared in every child forked
// afterwards.
const bool g_atforkRegistered = [] {
  pthread_atfork(nullptr, nullptr, &ForgetThreadId);
  return true;
}();

}  // namespace

// Zero means the id has not been asked for yet on this thread.
unsigned long CurrentThreadId() {
  if (t_threadId == 0) t_threadId = static_cast<unsigned long>(::gettid());
  return t_threadId;
}

ChildProcess::~ChildProcess() {
  // The child is not killed: Detach hands it to a thread that reaps it, so it does not stay a
  // zombie.
  if (m_pid > 0) Detach();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    if (m_pid > 0) Detach();
    m_pid = o.m_pid;
    o.m_pid = -1;
  }
  return *this;
}

namespace {

// Spawns path with argv and env under the file actions fa: signal mask
// empty, SIGPIPE, SIGTERM and SIGINT at their defaults. The process id, or
// -1 with errno set.
pid_t Spawn(const std::string& path, const std::vector<std::string>& argv, std::vector<char*>& env,
            posix_spawn_file_actions_t* fa) {
  // The argument pointers point into argv's strings, which outlive the spawn. An empty argv makes
  // the path argv[0]. env is given its terminating null here, so the caller's vector is changed.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>(path.c_str()));
  args.push_back(nullptr);
  env.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t deflt;
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  sigaddset(&deflt, SIGTERM);
  sigaddset(&deflt, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  // Without these flags the empty mask and the default set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), fa, &attr, args.data(), env.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errno = rc;  // posix_spawn gives its error instead of setting errno
    return -1;
  }
  return pid;
}

}  // namespace

bool ChildProcess::Start(const std::string& path, const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, const std::string& outputFile) {
  // Only an absolute path is run, and only while no child is held.
  if (m_pid > 0 || path.empty() || path[0] != '/') return false;
  std::vector<char*> env;
  // An entry from extraEnv replaces the parent's entry of the same name: "PATH=/x" drops the
  // parent's "PATH=...". The name must be followed by "=" in the extra entry, so "PATHX=1" does
  // not replace PATH.
  auto overridden = [&extraEnv](const char* entry) {
    const char* eq = strchr(entry, '=');
    size_t len = eq ? static_cast<size_t>(eq - entry) : strlen(entry);
    for (const auto& e : extraEnv)
      if (e.size() > len && e.compare(0, len, entry, len) == 0 && e[len] == '=') return true;
    return false;
  };
  for (char** e = environ; e && *e; ++e)
    if (!overridden(*e)) env.push_back(*e);
  for (const auto& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!outputFile.empty()) {
    // File actions run in order: standard output is opened on the file first, then standard error
    // becomes a copy of it.
    posix_spawn_file_actions_addopen(&fa, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  // Every descriptor from 3 upwards is closed in the child, including ones not marked
  // close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = Spawn(path, argv, env, &fa);
  posix_spawn_file_actions_destroy(&fa);
  if (pid < 0) return false;
  m_pid = pid;
  return true;
}

bool ChildProcess::StartIsolated(const std::string& path, const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, int channelFd) {
  // The child gets only the given environment, reads channelFd as its standard input, and writes
  // its output to /dev/null.
  if (m_pid > 0 || path.empty() || path[0] != '/' || channelFd < 0) return false;
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, channelFd, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = Spawn(path, argv, envp, &fa);
  posix_spawn_file_actions_destroy(&fa);
  if (pid < 0) return false;
  m_pid = pid;
  return true;
}

// A negative timeout blocks until the child ends; otherwise the child is checked every 5 ms until
// waited reaches the timeout. The result is the exit code, 128 plus the signal number (SIGTERM 15
// gives 143), or -1. A timeout keeps the child held, so Wait can be called again.
int ChildProcess::Wait(int timeoutMs) {
  if (m_pid <= 0) return -1;
  int waited = 0;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (r == m_pid) {
      m_pid = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    // Any error other than EINTR (such as no such child) forgets the child.
    if (r < 0 && errno != EINTR) {
      m_pid = -1;
      return -1;
    }
    if (timeoutMs >= 0) {
      if (waited >= timeoutMs) return -1;
      SleepMs(5);
      waited += 5;
    }
  }
}

bool ChildProcess::Signal(int sig) {
  // After Wait has reaped the child, m_pid is -1, so no signal is sent.
  return m_pid > 0 && ::kill(m_pid, sig) == 0;
}

void ChildProcess::Detach() {
  if (m_pid <= 0) return;
  // The pid is cleared before the reaper thread starts, so the object can start a new child at
  // once.
  pid_t pid = m_pid;
  m_pid = -1;
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace tw
