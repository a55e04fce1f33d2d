// The user, common and global data roots, the shared-or-per-user choice,
// and GetNextId's system-wide message numbers.
#include "dataroots.h"

#include <string>

#include "commonstate.h"
#include "eventlog.h"
#include "hive.h"
#include "platform/paths.h"
#include "platform/regvalues.h"
#include "registry.h"

namespace {

// Rounds of GetNextId's lock wait (each about one second) before it gives
// up: holders of the counter's hive release it at once.
constexpr int kNextIdRounds = 30;

char* Deliver(const std::string& path, char* buf, unsigned size) {
  if (!buf || size == 0) return buf;
  if (path.empty() || !tw::FormatPath(buf, size, "%s", path.c_str())) {
    buf[0] = '\0';
    if (!path.empty())
      CEventLog().LogEvent(LOG_ERROR, "Path too long for its buffer: %s", path.c_str());
  }
  return buf;
}

void MakeFolder(const std::string& path) {
  if (!tw::MakeFolders(path))
    CEventLog().LogEvent(LOG_ERROR, "Unable to create folder %s", path.c_str());
}

std::string AddSub(const std::string& root, const char* sub, bool create) {
  if (!sub || !*sub) return root;
  std::string path = root + "/" + sub;
  if (create) MakeFolder(path);
  return path;
}

}  // namespace

char* getAppDataRoot(const char* sub, char* buf, unsigned size, bool create) {
  std::string appData = tw::AppDataFolder();
  if (appData.empty()) return getAppCommonDataRoot(sub, buf, size);
  std::string root = appData + "/" + tw::kMakerFolder;
  if (create) MakeFolder(root);
  return Deliver(AddSub(root, sub, create), buf, size);
}

char* getAppCommonDataRoot(const char* sub, char* buf, unsigned size) {
  std::string root = tw::CommonRoot();
  if (root.empty()) return Deliver({}, buf, size);
  MakeFolder(root);
  return Deliver(AddSub(root, sub, true), buf, size);
}

char* getAppGlobalDataRoot(const char* /*sub*/, char* buf, unsigned size) {
  return Deliver(tw::GlobalRegistryRoot(), buf, size);
}

bool setSharedUserData(bool shared) {
  State().sharedUserData = shared;
  return shared;
}

bool isSharedUserData() { return State().sharedUserData; }

int GetNextId() {
  for (int round = 0; round < kNextIdRounds; ++round) {
    CRegistry key;
    if (!key.OpenKey(regSystem, "global", "/", true)) break;
    int value = 0;
    bool busy = false;
    if (key.regKey()->incValueSaved("/NextId", 1, value, &busy)) return value & 0xFFFFF;
    if (!busy) break;  // not a holder to wait for: the file cannot be written
  }
  CEventLog().LogEvent(LOG_ERROR, "Unable to draw a message number: settings hive global not saved");
  return -1;
}
