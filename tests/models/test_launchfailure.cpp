// The tray's answer to a program it cannot start: the wizard falls back to
// the configuration sheet, every failure is told to the user with the
// system's words beside the number (only the log heard of it before).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "launchfailure.h"
#include "platform/wsaerrors.h"

namespace {

TEST(LaunchFailure, ToldToTheUserAndTheWizardFallsBackToTheSheet) {
  const std::string missing = tw::ErrnoText(ENOENT);
  struct Case {
    const char* program;
    const char* commandLine;
    LaunchFallback fallback;
    std::string message;
  } cases[] = {
      {"firstrun", "/opt/hm/firstrun", LaunchFallback::ConfigurationSheet,
       "Hollowmere Pro could not start the setup wizard, /opt/hm/firstrun: error " + missing +
           ".\n\nThe configuration window opens instead, where you can set Hollowmere Pro up. Installing "
           "Hollowmere Pro again mends a program that is missing or damaged."},
      {"twlogvwr", "/opt/hm/twlogvwr -hmpr", LaunchFallback::None,
       "Hollowmere Pro could not start the Log File Viewer, /opt/hm/twlogvwr -hmpr: error " + missing +
           ".\n\nInstalling Hollowmere Pro again mends a program that is missing or damaged."},
      {"hmpavwr", "/opt/hm/hmpavwr", LaunchFallback::None,
       "Hollowmere Pro could not start the Archive Viewer, /opt/hm/hmpavwr: error " + missing +
           ".\n\nInstalling Hollowmere Pro again mends a program that is missing or damaged."},
  };
  for (const Case& c : cases) {
    LaunchFailure f = PlanLaunchFailure(c.program, c.commandLine, ENOENT);
    EXPECT_EQ(f.fallback, c.fallback) << c.program;
    EXPECT_EQ(f.message, c.message) << c.program;
    EXPECT_EQ(f.logLine, std::string("Unable to launch '") + c.commandLine + "', error " + missing) << c.program;
  }
  EXPECT_EQ(missing.rfind("2 (", 0), 0u);
}

}  // namespace
