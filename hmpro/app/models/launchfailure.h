// What the tray does when it cannot start one of the product's programs
// (the first-run wizard, the viewers): the log line, the message the user
// sees, and for the wizard the configuration sheet instead.
#pragma once

#include <string>

enum class LaunchFallback { None, ConfigurationSheet };

struct LaunchFailure {
  std::string logLine;  // the event log's line
  std::string message;  // the message box's text
  LaunchFallback fallback = LaunchFallback::None;
};

// program: the file name in the program folder ("firstrun", "hmpavwr",
// "twlogvwr", ...); commandLine: the path and arguments tried; err: the
// errno of the failed start.
LaunchFailure PlanLaunchFailure(const std::string& program, const std::string& commandLine, int err);
