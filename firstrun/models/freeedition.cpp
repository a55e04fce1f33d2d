// Reading and moving the free edition's settings.
#include "freeedition.h"

#include "dataroots.h"
#include "platform/paths.h"
#include "twsystem.h"

namespace {

// Whether the key stands in the machine-wide settings: its hive's file is
// there and the key holds a value (the store makes keys it is asked for in
// memory, so opening one proves nothing).
bool KeyExists() {
  std::string file = FreeEditionFile();
  if (file.empty() || !TWFile::exists(file.c_str())) return false;
  CRegistry key;
  if (!key.OpenKey(kFreeEditionCollection, kFreeEditionHive, kFreeEditionKey, false)) return false;
  std::string name;
  unsigned long type = 0;
  bool any = key.EnumValue(0, name, type);
  key.CloseKey();
  return any;
}

}  // namespace

std::string FreeEditionFile() {
  char root[tw::kMaxPath];
  getAppGlobalDataRoot(nullptr, root, sizeof root);
  if (!root[0]) return {};
  return std::string(root) + "/config/" + kFreeEditionHive + "_sys.dat";
}

FreeEdition ReadFreeEdition() {
  FreeEdition free;
  CRegistry key;
  if (!KeyExists() || !key.OpenKey(kFreeEditionCollection, kFreeEditionHive, kFreeEditionKey, false)) return free;
  std::string folder;
  // A path longer than a path may be is no installation folder.
  if (key.QueryValue("InstallPath", folder) && folder.size() < tw::kMaxPath) {
    free.folder = folder;
    free.installed = true;
  }
  int value = 0;
  if (key.QueryValue(kListenPortSetting.name, value)) free.listenPort = value;
  if (key.QueryValue(kSeparatorCharSetting.name, value)) free.separatorChar = value;
  key.CloseKey();
  return free;
}

FreePortMove MoveFreeEditionPort(int port) {
  if (!KeyExists()) return FreePortMove::NoFreeEdition;
  CRegistry key;
  if (!key.OpenKey(kFreeEditionCollection, kFreeEditionHive, kFreeEditionKey, true))
    return FreePortMove::NotChangeable;
  bool set = key.SetValue(kListenPortSetting.name, port);
  return key.CloseKey() && set ? FreePortMove::Moved : FreePortMove::NotChangeable;
}

std::string FreePortKeptText(const std::optional<int>& port) {
  std::string where = port ? "on port " + std::to_string(*port) : "on the port it had";
  return "Hollowmere Free's settings (" + FreeEditionFile() + ") could not be changed, so it still listens " +
         where + ". If Hollowmere Pro listens on the same port, only one of them can run: ask your system "
         "administrator to set Hollowmere Free's \"ListenPort\" to " + std::to_string(kFreeEditionMovedPort) +
         ", or stop Hollowmere Free.";
}
