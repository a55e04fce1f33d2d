// The command line of firstrun: "/hmp" (start hmpro at the end), "/nocfg"
// (no set-up and no wizard), and the shortcut folder.
#pragma once

#include <string>
#include <vector>

struct FirstRunSwitches {
  bool startHmpro = false;  // "/hmp"
  bool noConfig = false;    // "/nocfg"
  // The last argument that names a folder; empty when none does.
  std::string shortcutFolder;
};

// Reads the arguments after the program's name: "/hmp" and "/nocfg" in any
// letter case. Every other argument names the shortcut folder, the last
// one winning, except one that begins with '/' and is neither an absolute
// path of two or more names ("/home/ann/Desktop") nor an existing folder
// ("/srv"): that is an unknown switch and is passed over.
FirstRunSwitches ParseFirstRunSwitches(const std::vector<std::string>& args);
