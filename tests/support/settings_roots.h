// Points every settings root (user, common, global) at a fresh temporary
// folder for the life of the object; programs started meanwhile inherit
// the same variables.
#pragma once

#include <string>

#include "registry.h"
#include "testsupport.h"

struct SettingsRoots {
  hmtest::TempDir dir;
  std::string appData = dir / "xdg";
  std::string common = dir / "common";
  std::string global = dir / "global";
  hmtest::ScopedEnv xdgEnv{"XDG_DATA_HOME", appData.c_str()};
  hmtest::ScopedEnv commonEnv{"HOLLOWMERE_COMMON_ROOT", common.c_str()};
  hmtest::ScopedEnv globalEnv{"HOLLOWMERE_GLOBAL_ROOT", global.c_str()};

  std::string userRoot() const { return appData + "/Tarnwick Ltd"; }
  std::string userConfig() const { return userRoot() + "/config"; }
  std::string commonConfig() const { return common + "/config"; }
  std::string globalConfig() const { return global + "/config"; }
};

namespace hmtest {

// One value of the user's settings: written (the key made when missing),
// and read back (false when the key or the value is missing).
template <typename T>
bool StoreUserSetting(const char* hive, const char* path, const char* name, const T& value) {
  CRegistry key;
  if (!key.CreateKey(regUser, hive, path, true)) return false;
  bool ok = key.SetValue(name, value);
  return key.CloseKey() && ok;
}
template <typename T>
bool ReadUserSetting(const char* hive, const char* path, const char* name, T& value) {
  CRegistry key;
  if (!key.OpenKey(regUser, hive, path, false)) return false;
  bool ok = key.QueryValue(name, value);
  key.CloseKey();
  return ok;
}

}  // namespace hmtest
