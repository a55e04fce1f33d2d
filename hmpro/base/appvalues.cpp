// hmpro's process-wide values, the event names, the shared/user marker
// files and the choice of data root and settings collection.
#include "appvalues.h"

#include "dataroots.h"
#include "eventlog.h"
#include "platform/paths.h"
#include "twsystem.h"

std::string ProgramFolder;
std::string DataRoot;
eRegKeyType SettingsCollection = regUser;
tw::NamedEvent* ExitEvent = nullptr;
bool ChunkLogging = false;

std::string SingleInstanceEventName() { return std::string("Hollowmere Pro-") + kProductGuid; }
std::string StopEventName() { return SingleInstanceEventName() + "-Exit"; }
std::string ExitEventName() { return std::string("Hollowmere-Pro-") + kProductGuid + "-Exit"; }

namespace {

// True when the program folder holds a file of that name (any case).
bool MarkerPresent(const char* name) {
  TWDir dir(ProgramFolder.c_str(), name);
  return !dir.atEnd() && !dir.isDir();
}

void ApplyMarker(CRegistry& key, const char* name, bool shared) {
  TWDir dir(ProgramFolder.c_str(), name);
  if (dir.atEnd() || dir.isDir()) return;
  std::string path = ProgramFolder + "/" + dir.fileName();
  if (key.SetValue("SharedMode", shared)) TWFile::remove(path.c_str());
}

}  // namespace

void ApplyMarkerFiles() {
  if (!MarkerPresent("shared.txt") && !MarkerPresent("user.txt")) return;
  CRegistry key;
  if (!key.CreateKey(regSystem, "hmpro", "/", true)) return;
  ApplyMarker(key, "shared.txt", true);
  ApplyMarker(key, "user.txt", false);
  key.CloseKey();
}

bool ReadSharedMode(bool& showHelpId) {
  bool shared = false;
  showHelpId = false;
  CRegistry key;
  if (key.CreateKey(regSystem, "hmpro", "/", true)) {
    if (!key.QueryValue("SharedMode", shared)) shared = false;
    if (!key.QueryValue("ShowHelpId", showHelpId)) {
      showHelpId = false;
      key.SetValue("ShowHelpId", false);
    }
    key.CloseKey();
  }
  setSharedUserData(shared);
  return shared;
}

bool ChooseDataRoot(bool shared) {
  char buf[tw::kMaxPath];
  if (shared) {
    getAppCommonDataRoot(kProductName, buf, sizeof buf);
    SettingsCollection = regShared;
  } else {
    getAppDataRoot(kProductName, buf, sizeof buf, true);
    SettingsCollection = regUser;
  }
  DataRoot = buf;
  return !DataRoot.empty();
}
