// The user, common and global data roots, the shared-or-per-user choice,
// and GetNextId's system-wide message numbers.
#include "dataroots.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unistd.h>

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

// Message numbers reserved with one save of the counter's hive: the hive
// holds the highest number reserved, and this process hands out the block
// below it from memory. A crash skips what was left of a block, never
// reuses a number (the save precedes the first number handed out); 64
// keeps a skip small against the 2^20 numbers of a round.
constexpr int kNextIdBlock = 64;
// A process that has handed out its whole block reserves twice as many
// the next time, up to this: a collection of thousands of messages then
// waits for a handful of saves (each synced to disk, a millisecond or
// more) rather than one every 64 messages. A skip stays below 0.1 % of a
// round.
constexpr int kNextIdBlockMost = 1024;

// The block this process holds: numbers (top - left + 1) .. top, and the
// hive file it was reserved in. The block is given up when that hive's
// value no longer equals its top (set by hand, or another settings root).
struct NextIdBlock {
  std::mutex mutex;
  std::string hivePath;
  int top = 0;
  int left = 0;
  int size = kNextIdBlock;  // of the block reserved last
};

NextIdBlock& Block() {
  static NextIdBlock block;
  return block;
}

char* Deliver(const std::string& path, char* buf, unsigned size) {
  if (!buf || size == 0) return buf;
  if (path.empty() || !tw::FormatPath(buf, size, "%s", path.c_str())) {
    buf[0] = '\0';
    if (!path.empty())
      CEventLog().LogEvent(LOG_ERROR, "Path too long for its buffer: %s", path.c_str());
  }
  return buf;
}

bool MakeFolder(const std::string& path) {
  if (tw::MakeFolders(path)) return true;
  CEventLog().LogEvent(LOG_ERROR, "Unable to create folder %s", path.c_str());
  return false;
}

std::string AddSub(const std::string& root, const char* sub, bool create) {
  if (!sub || !*sub) return root;
  std::string path = root + "/" + sub;
  if (create) MakeFolder(path);
  return path;
}

// A folder of the user's own data, made with mode 0700: nobody else may
// enter it (the folders above it are made as usual).
bool MakeOwnFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  if ((slash == std::string::npos || slash == 0 || tw::MakeFolders(path.substr(0, slash))) &&
      tw::MakeFolders(path, 0700))
    return true;
  CEventLog().LogEvent(LOG_ERROR, "Unable to create folder %s", path.c_str());
  return false;
}

// The common root in use: the installation's when this user can make it
// and write in it, else the user's own (see dataroots.h). Worked out once
// a pair of candidates: every open of a settings key asks for it (the
// message numbers once a message), and a look at the folders each time
// was most of drawing a number.
struct CommonRootChoice {
  std::mutex mutex;
  std::string install, own;  // the candidates the choice was made for
  std::string chosen;        // empty: not made yet
};

CommonRootChoice& Choice() {
  static CommonRootChoice choice;
  return choice;
}

bool Writable(const std::string& folder) {
  return tw::MakeFolders(folder) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string ChooseCommonRoot() {
  std::string install = tw::CommonRoot();
  std::string own = tw::UsersOwnCommonRoot();
  CommonRootChoice& c = Choice();
  std::lock_guard<std::mutex> hold(c.mutex);
  if (!c.chosen.empty() && install == c.install && own == c.own) return c.chosen;
  std::string chosen;
  if (!install.empty() && Writable(install))
    chosen = install;
  else if (!own.empty() && MakeOwnFolder(tw::AppDataFolder() + "/" + tw::kMakerFolder) && MakeOwnFolder(own))
    chosen = own;
  if (chosen.empty()) {
    // Neither can be used: the installation's stays the answer, and the
    // next call tries again.
    if (!install.empty()) CEventLog().LogEvent(LOG_ERROR, "Unable to create folder %s", install.c_str());
    return install;
  }
  c.install = install;
  c.own = own;
  c.chosen = chosen;
  return chosen;
}

}  // namespace

char* getAppDataRoot(const char* sub, char* buf, unsigned size, bool create) {
  std::string appData = tw::AppDataFolder();
  if (appData.empty()) return getAppCommonDataRoot(sub, buf, size);
  std::string root = appData + "/" + tw::kMakerFolder;
  if (!sub || !*sub) {
    if (create) MakeOwnFolder(root);
    return Deliver(root, buf, size);
  }
  std::string path = root + "/" + sub;
  if (create && MakeOwnFolder(root)) MakeOwnFolder(path);
  return Deliver(path, buf, size);
}

char* getAppCommonDataRoot(const char* sub, char* buf, unsigned size) {
  std::string root = ChooseCommonRoot();
  if (root.empty()) return Deliver({}, buf, size);
  return Deliver(AddSub(root, sub, true), buf, size);
}

namespace tw {

bool CommonRootIsUsersOwn() {
  std::string own = UsersOwnCommonRoot();
  return !own.empty() && ChooseCommonRoot() == own && CommonRoot() != own;
}

}  // namespace tw

char* getAppGlobalDataRoot(const char* /*sub*/, char* buf, unsigned size) {
  return Deliver(tw::GlobalRegistryRoot(), buf, size);
}

bool setSharedUserData(bool shared) {
  State().sharedUserData = shared;
  return shared;
}

bool isSharedUserData() { return State().sharedUserData; }

int GetNextId() {
  NextIdBlock& block = Block();
  std::lock_guard<std::mutex> hold(block.mutex);
  for (int round = 0; round < kNextIdRounds; ++round) {
    CRegistry key;
    if (!key.OpenKey(regSystem, "global", "/", false)) break;
    Hive* hive = key.regKey();
    bool usedUp = false;  // the whole block handed out, none taken away
    if (!block.hivePath.empty() && hive->path() == block.hivePath) {
      int value = 0;
      if (key.QueryValue("NextId", value) && value == block.top) {
        if (block.left > 0) {
          // Unsigned arithmetic: the counter wraps at 32 bits, a multiple of 2^20.
          unsigned id = static_cast<unsigned>(block.top) - static_cast<unsigned>(--block.left);
          return static_cast<int>(id & 0xFFFFFu);
        }
        usedUp = true;
      }
    }
    block.left = 0;
    const int size = usedUp ? std::min(block.size * 2, kNextIdBlockMost) : kNextIdBlock;
    int value = 0;
    bool busy = false;
    if (hive->incValueSaved("/NextId", size, value, &busy)) {
      block.hivePath = hive->path();
      block.top = value;
      block.size = size;
      block.left = size - 1;
      unsigned id = static_cast<unsigned>(value) - static_cast<unsigned>(size - 1);
      return static_cast<int>(id & 0xFFFFFu);
    }
    if (!busy) break;  // not a holder to wait for: the file cannot be written
  }
  CEventLog().LogEvent(LOG_ERROR, "Unable to draw a message number: settings hive global not saved");
  return -1;
}
