// Programs the virus scanner starts: the command-line scanner (waited for,
// ended after its time limit or at the program's stop, and dying with the
// program) and the update command (detached). Both are started from an
// absolute path and an argument vector, never through a shell, and
// inherit no descriptor above 2.
#pragma once

#include <string>
#include <vector>

// How a waited-for run ended.
enum class RunEnd { Exited, TimedOut, NotStarted, WaitFailed };

struct RunOutcome {
  RunEnd end = RunEnd::NotStarted;
  int exitCode = 0;     // Exited: its code (128 + signal when a signal ended it)
  int systemError = 0;  // NotStarted, WaitFailed: errno
};

// Runs program with argv (argv[0] included) in a process group of its
// own, standard output to stdoutFd, standard input and error those of this
// process. After timeoutMs the group is killed and reaped (TimedOut). The
// program dies with this process (a kill of the parent included).
RunOutcome RunAndWait(const std::string& program, const std::vector<std::string>& argv, int stdoutFd,
                      int timeoutMs);

// Kills the process groups of every program RunAndWait runs now (the
// stop of the program): the scans waiting for them end at once, as
// failed scans.
void EndScannerProcesses();

// Starts program with argv in a session of its own, standard input,
// output and error on /dev/null, and does not wait: a thread of this
// process reaps it when it ends. pid: its process id. False (errno in
// error) when it could not be started.
bool StartDetached(const std::string& program, const std::vector<std::string>& argv, int& pid, int& error);

// Splits a command line into its arguments as the Windows command line
// does: blanks and tabs separate, double quotes group (a quote inside a
// group is written as two), nothing else is special.
std::vector<std::string> SplitCommandLine(const std::string& line);

// The absolute path of a program named on a command line: a name with a
// "/" as it is (made absolute against the working folder), else the first
// executable of that name on PATH. Empty when there is none.
std::string ResolveProgram(const std::string& name);
