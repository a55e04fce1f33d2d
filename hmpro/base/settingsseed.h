// A user's settings file of key "hmpro" started from the program's
// default.dat, as hmpro and the first-run wizard do before anything else.
#pragma once

#include <string>

enum class SeedResult {
  Seeded,    // the file was missing and is now a copy of default.dat
  Kept,      // a file was there and stays as it is
  NoSource,  // the program folder holds no default.dat
  Failed,    // the copy could not be made (the folder is not writable)
};

// The hive file of "hmpro" in the collection whose data root is dataRoot:
// "<the root's parent>/config/hmpro_usr.dat"; empty when the root has no
// "/".
std::string UserSettingsFile(const std::string& dataRoot);
// Copies "<programFolder>/default.dat" to that file while it is missing;
// an existing file is never replaced (a damaged one is set aside first,
// and is then missing).
SeedResult SeedUserSettings(const std::string& programFolder, const std::string& dataRoot);
