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
  char root[tw::kMaxPath];
  getAppGlobalDataRoot(nullptr, root, sizeof root);
  std::string file = std::string(root) + "/config/" + kFreeEditionHive + "_sys.dat";
  if (!root[0] || !TWFile::exists(file.c_str())) return false;
  CRegistry key;
  if (!key.OpenKey(kFreeEditionCollection, kFreeEditionHive, kFreeEditionKey, false)) return false;
  std::string name;
  unsigned long type = 0;
  bool any = key.EnumValue(0, name, type);
  key.CloseKey();
  return any;
}

}  // namespace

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
  if (key.QueryValue("ListenPort", value)) free.listenPort = value;
  if (key.QueryValue("SeparatorChar", value)) free.separatorChar = value;
  key.CloseKey();
  return free;
}

bool MoveFreeEditionPort(int port) {
  CRegistry key;
  if (!KeyExists() || !key.OpenKey(kFreeEditionCollection, kFreeEditionHive, kFreeEditionKey, true)) return false;
  bool set = key.SetValue("ListenPort", port);
  return key.CloseKey() && set;
}
