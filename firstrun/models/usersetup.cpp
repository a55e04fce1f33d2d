// The steps firstrun takes before its wizard.
#include "usersetup.h"

#include <unistd.h>

#include "appvalues.h"
#include "rulesfolder.h"
#include "twsystem.h"

UserSetup PrepareUserSetup(const std::string& programFolder) {
  UserSetup s;
  // ProgramFolder is set before any other step runs.
  ProgramFolder = programFolder;
  ApplyMarkerFiles();
  bool showHelpId = false;
  s.shared = ReadSharedMode(showHelpId);
  ChooseDataRoot(s.shared);
  s.collection = SettingsCollection;
  s.dataRoot = DataRoot;
  // Without a data root that is writable and searchable no later step can work, so setup stops
  // here with this one problem.
  if (s.dataRoot.empty() || ::access(s.dataRoot.c_str(), W_OK | X_OK) != 0) {
    s.problems.push_back("The data folder " + (s.dataRoot.empty() ? std::string("of Hollowmere Pro") : s.dataRoot) +
                         " could not be created or is not writable: your settings and rules cannot be saved.");
    return s;
  }

  s.seed = SeedUserSettings(programFolder, s.dataRoot);
  // Seeded and Kept need no word; a missing default.dat or a failed write is reported, but the
  // rules steps still run.
  switch (s.seed) {
    case SeedResult::Seeded:
    case SeedResult::Kept: break;
    case SeedResult::NoSource:
      s.problems.push_back("The program folder " + programFolder +
                           " holds no default.dat: your settings start empty.");
      break;
    case SeedResult::Failed:
      s.problems.push_back("Your settings file " + UserSettingsFile(s.dataRoot) + " could not be created.");
      break;
  }

  std::string rules = s.dataRoot + "/rules";
  // mkdir's result is not checked: a folder that already exists is fine, and the access test below
  // decides.
  TWDir::mkdir(rules.c_str());
  if (::access(rules.c_str(), W_OK | X_OK) != 0) {
    s.problems.push_back("The rules folder " + rules + " could not be created or is not writable.");
    return s;
  }
  // A nonzero result from the update is reported as some rules not copied; user.jqr is still made.
  if (UpdateRulesFolder(programFolder + "/rules", rules) != 0)
    s.problems.push_back("Some of the program's rules could not be copied into " + rules + ".");
  if (!MakeUserRuleFile(rules)) s.problems.push_back("Your rule file " + rules + "/user.jqr could not be created.");
  return s;
}

void RemoveConfigShortcut(const std::string& folder) {
  if (folder.empty()) return;
  TWFile::remove((folder + "/Hollowmere Pro Config.desktop").c_str());
}
