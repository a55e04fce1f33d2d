// The command line of firstrun: "/hmp" (start hmpro at the end), "/nocfg"
// (no set-up and no wizard), and the shortcut folder.
#pragma once

#include <string>
#include <vector>

struct FirstRunSwitches {
  bool startHmpro = false;  // "/hmp"
  bool noConfig = false;    // "/nocfg"
  // The last argument that does not begin with '/'; empty when none does.
  std::string shortcutFolder;
};

// Reads the arguments after the program's name: "/hmp" and "/nocfg" in any
// letter case; other arguments beginning with '/' are passed over.
FirstRunSwitches ParseFirstRunSwitches(const std::vector<std::string>& args);
