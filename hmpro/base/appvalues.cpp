// hmpro's process-wide values, the event names, the shared/user marker
// files and the choice of data root and settings collection.
#include "appvalues.h"

#include <vector>

#include "dataroots.h"
#include "eventlog.h"
#include "platform/paths.h"
#include "platform/regvalues.h"
#include "twsystem.h"

std::string ProgramFolder;
std::string DataRoot;
// Stays regUser until ChooseDataRoot runs, which sets it to regShared only in shared mode.
eRegKeyType SettingsCollection = regUser;
tw::NamedEvent* ExitEvent = nullptr;
bool ChunkLogging = false;

std::string SingleInstanceEventName() { return std::string("Hollowmere Pro-") + kProductGuid; }
std::string StopEventName() { return SingleInstanceEventName() + "-Exit"; }
// Unlike StopEventName, this joins the product words with a hyphen rather than a blank, so the two
// "-Exit" events are distinct names.
std::string ExitEventName() { return std::string("Hollowmere-Pro-") + kProductGuid + "-Exit"; }

namespace {

// True when the program folder holds a file of that name (any case).
bool MarkerPresent(const char* name) {
  TWDir dir(ProgramFolder.c_str(), name);
  // A marker counts only when the first entry matching the name exists and is not a folder.
  return !dir.atEnd() && !dir.isDir();
}

void ApplyMarker(CRegistry& key, const char* name, bool shared) {
  TWDir dir(ProgramFolder.c_str(), name);
  if (dir.atEnd() || dir.isDir()) return;
  // The path uses the name found on disk, so the file removed is the one matched whatever its
  // case.
  std::string path = ProgramFolder + "/" + dir.fileName();
  // The marker is deleted only after "SharedMode" was written, so a failed write leaves it to be
  // applied at the next start.
  if (key.SetValue("SharedMode", shared)) TWFile::remove(path.c_str());
}

}  // namespace

void ApplyMarkerFiles() {
  // When both markers exist, "user.txt" is applied second: "SharedMode" becomes true, then false,
  // and both files are removed.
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
    // A missing "SharedMode", or a key that cannot be opened, gives user mode.
    if (!key.QueryValue("SharedMode", shared)) shared = false;
    if (!key.QueryValue("ShowHelpId", showHelpId)) {
      showHelpId = false;
      key.SetValue("ShowHelpId", false);
    }
    key.CloseKey();
  }
  // The library learns the mode even when the key could not be opened, and is then told false.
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

void SecureDataRoots() {
  std::string appData = tw::AppDataFolder();
  if (!appData.empty()) {
    std::vector<std::string> folders = {appData + "/" + tw::kMakerFolder};
    // In shared mode the common data root is left as it is; only the maker folder is closed.
    if (!isSharedUserData()) folders.push_back(DataRoot);
    for (const std::string& folder : folders) {
      // Receives the folder's former permission bits, logged in octal below.
      unsigned was = 0;
      switch (tw::CloseFolderToOthers(folder, &was)) {
        case tw::FolderClosing::Missing:
        case tw::FolderClosing::Kept: break;
        case tw::FolderClosing::Closed:
          CEventLog().LogEvent(LOG_WARNING, "Closed %s to other users (its mode was %04o)", folder.c_str(), was);
          break;
        case tw::FolderClosing::Failed:
          CEventLog().LogEvent(LOG_ERROR, "Unable to close %s to other users", folder.c_str());
          break;
      }
    }
  }
  // Checked even when no application data folder was found.
  if (tw::CommonRootIsUsersOwn())
    CEventLog().LogEvent(LOG_INFO, "%s cannot be written by this user: machine-wide settings are kept in %s",
                         tw::CommonRoot().c_str(), tw::UsersOwnCommonRoot().c_str());
}
