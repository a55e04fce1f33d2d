// Points every settings root (user, common, global) at a fresh temporary
// folder for the life of the object; programs started meanwhile inherit
// the same variables.
#pragma once

#include <string>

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
