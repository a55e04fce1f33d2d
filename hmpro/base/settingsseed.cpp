// Seeding the user's "hmpro" settings file from default.dat.
#include "settingsseed.h"

#include "hive.h"
#include "platform/paths.h"
#include "twsystem.h"

std::string UserSettingsFile(const std::string& dataRoot) {
  // Example: "/a/b" gives "/a/config/hmpro_usr.dat"; "b" gives an empty string, which
  // SeedUserSettings reports as Failed.
  size_t slash = dataRoot.rfind('/');
  if (slash == std::string::npos) return {};
  return dataRoot.substr(0, slash) + "/config/hmpro_usr.dat";
}

SeedResult SeedUserSettings(const std::string& programFolder, const std::string& dataRoot) {
  std::string target = UserSettingsFile(dataRoot);
  if (target.empty()) return SeedResult::Failed;
  std::string source = programFolder + "/default.dat";
  // Done before the existence test, so a damaged file counts as missing and is seeded again.
  Hive::SetAsideIfDamaged(target);
  if (TWFile::exists(target.c_str())) return SeedResult::Kept;
  if (!TWFile::exists(source.c_str())) return SeedResult::NoSource;
  // The folder's creation is not checked by itself; a failure shows up as a failed copy.
  tw::MakeFolders(target.substr(0, target.rfind('/')));
  return TWFile::copy(source.c_str(), target.c_str()) ? SeedResult::Seeded : SeedResult::Failed;
}
