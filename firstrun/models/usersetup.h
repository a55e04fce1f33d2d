// What firstrun does before its wizard: the marker files and the choice of
// shared or per-user data, the settings collection and the data root, the
// user's settings file seeded from default.dat, the rules folder brought
// up to date from the program's, and "user.jqr" made to exist.
#pragma once

#include <string>
#include <vector>

#include "registry.h"
#include "settingsseed.h"

struct UserSetup {
  bool shared = false;                    // "SharedMode"
  eRegKeyType collection = regUser;       // of the key "hmpro"
  std::string dataRoot;                   // empty when it could not be had
  SeedResult seed = SeedResult::Failed;
  // What the user should be told: each a sentence naming the folder or
  // file concerned. Empty when every step went through.
  std::vector<std::string> problems;
};

// Runs the steps in their order for the program in programFolder and sets
// the process values ProgramFolder, DataRoot and SettingsCollection.
// Nothing fails the whole: a step that cannot be done adds its problem
// and the next step runs.
UserSetup PrepareUserSetup(const std::string& programFolder);

// The wizard's "Hollowmere Pro Config" shortcut in the shortcut folder
// ("<folder>/Hollowmere Pro Config.desktop") is removed, as the wizard
// has run.
void RemoveConfigShortcut(const std::string& folder);
