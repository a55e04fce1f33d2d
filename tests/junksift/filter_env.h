// A private world for the filter configuration tests: every settings
// root, the data root, the program folder and the event log point into a
// fresh temporary folder, and the configuration's process-wide state
// starts empty.
#pragma once

#include <string>

#include "appvalues.h"
#include "eventlog.h"
#include "filterconfig.h"
#include "platform/paths.h"
#include "registry.h"
#include "settings_roots.h"
#include "testsupport.h"

struct FilterEnv : SettingsRoots {
  std::string data = dir / "data";
  std::string program = dir / "program";
  std::string logFolder = dir / "log";

  FilterEnv() {
    tw::MakeFolders(data + "/rules");
    tw::MakeFolders(program + "/rules");
    DataRoot = data;
    ProgramFolder = program;
    SettingsCollection = regUser;
    CEventLog::Initialize(logFolder.c_str(), "hmpro", "hm");
    CEventLog::SetLogging(0xffff);
    FilterConfig = FilterSettings{};
    RuleOrder.clear();
    RuleWeights.clear();
    ResetDataFolderPreparation();
    StartFilterEngine();
  }
  ~FilterEnv() {
    ReleaseFilterConfiguration();
    StopFilterEngine();
    CEventLog::Uninitialize();
    DataRoot.clear();
    ProgramFolder.clear();
  }
  FilterEnv(const FilterEnv&) = delete;
  FilterEnv& operator=(const FilterEnv&) = delete;

  std::string Rules(const std::string& name) const { return data + "/rules/" + name; }
  std::string Log() const { return hmtest::ReadFolderFiles(logFolder); }

  // Hands key "hmpro" at path to fn for writing, then saves it.
  template <typename Fn>
  static void WithSettings(const char* path, Fn fn) {
    CRegistry key;
    if (!key.CreateKey(regUser, "hmpro", path, true)) return;
    fn(key);
    key.CloseKey();
  }
};
