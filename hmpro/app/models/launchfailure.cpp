// PlanLaunchFailure: the tray's answer to a program it cannot start.
#include "launchfailure.h"

#include "platform/wsaerrors.h"

namespace {

// The wizard's file name; it is the only program given a fallback.
constexpr const char* kWizardProgram = "firstrun";

// The name a user knows a program by.
std::string ProgramTitle(const std::string& program) {
  if (program == kWizardProgram) return "the setup wizard";
  if (program == "hmpavwr") return "the Archive Viewer";
  if (program == "twlogvwr") return "the Log File Viewer";
  // Any other program is shown by its quoted file name.
  return "\"" + program + "\"";
}

}  // namespace

LaunchFailure PlanLaunchFailure(const std::string& program, const std::string& commandLine, int err) {
  LaunchFailure failure;
  const std::string error = tw::ErrnoText(err);
  // The log line and the message share the command line tried and the error text from ErrnoText.
  failure.logLine = "Unable to launch '" + commandLine + "', error " + error;
  failure.message =
      "Hollowmere Pro could not start " + ProgramTitle(program) + ", " + commandLine + ": error " + error + ".\n\n";
  if (program == kWizardProgram) {
    failure.fallback = LaunchFallback::ConfigurationSheet;
    failure.message += "The configuration window opens instead, where you can set Hollowmere Pro up. ";
  }
  // The reinstall hint ends every message, after the wizard's sentence when there is one.
  failure.message += "Installing Hollowmere Pro again mends a program that is missing or damaged.";
  return failure;
}
