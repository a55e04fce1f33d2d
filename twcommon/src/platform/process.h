// Threads and processes: kernel thread ids, and starting programs from an
// absolute path with an argument vector (never through a shell).
#pragma once

#include <string>
#include <vector>

#include "twexport.h"

namespace tw {

// The calling thread's kernel id (gettid), as written into log lines.
TW_EXPORT unsigned long CurrentThreadId();

// A started program. The destructor neither waits nor kills: call Wait (or
// Detach, and the child is reaped when it ends).
class TW_EXPORT ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& o) noexcept : m_pid(o.m_pid) { o.m_pid = -1; }
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts path (which must be absolute) with argv (argv[0] included);
  // descriptors above 2 are not inherited. extraEnv entries "NAME=value"
  // replace or add to the environment; with outputFile set, standard
  // output and error go to that file. False (errno saying why) when it
  // could not be started.
  bool Start(const std::string& path, const std::vector<std::string>& argv,
             const std::vector<std::string>& extraEnv = {}, const std::string& outputFile = {});
  // Starts path (absolute) with argv and with env as its whole
  // environment; channelFd becomes its standard input, standard output
  // and error go to /dev/null, and no other descriptor is inherited. For a
  // helper that talks to this process over one socket only.
  bool StartIsolated(const std::string& path, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, int channelFd);
  // Waits up to timeoutMs (negative: without limit) for the program to
  // end. Returns its exit status (128 + signal when killed), or -1 when it
  // is still running or was never started.
  int Wait(int timeoutMs = -1);
  // Sends a signal.
  bool Signal(int sig);
  // Leaves the program to itself; it is reaped by a thread when it ends.
  void Detach();
  bool running() const { return m_pid > 0; }
  int pid() const { return m_pid; }

 private:
  int m_pid = -1;
};

}  // namespace tw
