// "hmpro -headless" as a real process for the end-to-end tests: every root
// (data, runtime, common, global and HOME) in a scratch folder, settings
// written through twreg before the start, a start that returns once the
// proxy accepts connections on its port, and a stop by SIGTERM.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"
#include "testsupport.h"

namespace hmtest {

class HeadlessProxy {
 public:
  HeadlessProxy();
  // Stops a proxy that still runs.
  ~HeadlessProxy();
  HeadlessProxy(const HeadlessProxy&) = delete;
  HeadlessProxy& operator=(const HeadlessProxy&) = delete;

  // The scratch folder: the roots "data", "run", "common" and "global",
  // and "out" for the test's own files.
  const TempDir& dir() const { return m_dir; }
  // The environment every program started here gets ("NAME=value").
  const std::vector<std::string>& env() const { return m_env; }
  void AddEnv(const std::string& entry) { m_env.push_back(entry); }
  // Drops a variable ("NAME") from that environment.
  void RemoveEnv(const std::string& name);
  // Before anything runs: every program started here (twreg, hmpro) runs
  // as this user and group (setpriv, no supplementary groups), and the
  // scratch folder's roots become that user's. Needs root.
  void RunAs(unsigned uid);
  // The proxy's data root and its log.
  std::string Root() const;
  std::string Log() const;
  // The port the proxy listens on (after Start).
  int port() const { return m_port; }
  bool running() const { return m_proc.running(); }

  // Before Start: the program's default.dat as the user's settings.
  void SeedDefaults();
  // Before Start: sets a value of key "hmpro" "/" through twreg; true when
  // twreg succeeded.
  bool Set(const std::string& name, const std::string& value);

  // Before Start: the hmpro to start (an absolute path), in place of the
  // build's.
  void UseProgram(const std::string& program) { m_program = program; }
  // Starts "hmpro -headless" listening on a free loopback port; true once
  // its log says it accepts connections there.
  bool Start();
  // SIGTERM; the exit status, or -1 when it did not end within 15 s (it
  // is killed then) or was not running.
  int Stop();

  // Runs a program (absolute path) with args in this environment to its
  // end; its exit status, or -1 when it could not start or did not end in
  // time. Output goes to out, else to "run-out.txt" in the scratch folder.
  int Run(const std::string& program, std::vector<std::string> args, const std::string& out = {},
          int timeoutMs = 300000) const;
  // Starts a program (absolute path) with args in this environment.
  bool Launch(tw::ChildProcess& process, const std::string& program, std::vector<std::string> args,
              const std::string& out) const;

 private:
  TempDir m_dir;
  std::vector<std::string> m_env;
  tw::ChildProcess m_proc;
  int m_port = 0;
  std::string m_program;
  std::vector<std::string> m_launcher;  // put before every program started
};

}  // namespace hmtest
