// hmpro: the POP3 proxy with its tray window, or without windows when
// started with -headless.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "proxyapp.h"
#include "utilities.h"

#ifdef HM_HAVE_GUI
int RunWithTray(int argc, char** argv);
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int exitCode = 0;
  // HandleSwitches returning true ends the run with the exit code it set; args omits the program
  // name.
  if (ProxyApp::HandleSwitches(args, exitCode, std::cout)) return exitCode;

  bool headless = false;
  // -headless anywhere among the arguments, in any letter case, picks the windowless run.
  for (const auto& a : args) headless = headless || strcasecmp(a.c_str(), "-headless") == 0;
  if (headless) return RunHeadless();

#ifdef HM_HAVE_GUI
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  // An empty DISPLAY or WAYLAND_DISPLAY counts as no display.
  if ((x11 && *x11) || (wayland && *wayland)) return RunWithTray(argc, argv);
  std::cerr << "hmpro: there is no display; start it with -headless to run the proxy without windows\n";
#else
  std::cerr << "hmpro: this build has no windows; start it with -headless\n";
#endif
  // Reached without a usable display: exit code 1.
  return 1;
}
