// Where the old registry values come from: the per-user application data
// folder, the machine-wide root and the common root.
#include "platform/regvalues.h"

#include <cstdlib>

#include "platform/paths.h"

namespace tw {
namespace {

// An unset variable and one set to the empty text both give an empty string, so either falls back
// to the default.
std::string Env(const char* name) {
  const char* v = getenv(name);
  return (v && *v) ? std::string(v) : std::string();
}

// A lone "/" is kept so the root stays a path; "/a//" becomes "/a".
void TrimSlash(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

}  // namespace

std::string AppDataFolder() {
  std::string dir = Env("XDG_DATA_HOME");
  if (dir.empty()) {
    std::string home = Env("HOME");
    if (home.empty()) return {};
    TrimSlash(home);
    // HOME "/home/u/" is trimmed first, giving "/home/u/.local/share".
    dir = home + "/.local/share";
  }
  TrimSlash(dir);
  return dir;
}

std::string GlobalRegistryRoot() {
  std::string dir = Env("HOLLOWMERE_GLOBAL_ROOT");
  if (dir.empty()) dir = "/var/lib/tarnwick";
  TrimSlash(dir);
  return dir;
}

std::string CommonRoot() {
  std::string dir = Env("HOLLOWMERE_COMMON_ROOT");
  if (dir.empty()) {
    std::string prog = ProgramFolder();
    // Without the override or a program folder there is no common root, and callers get empty.
    if (prog.empty()) return {};
    dir = prog + "/Application Data";
  }
  TrimSlash(dir);
  return dir;
}

std::string UsersOwnCommonRoot() {
  std::string appData = AppDataFolder();
  if (appData.empty()) return {};
  // With XDG_DATA_HOME "/d/" this gives "/d/" + kMakerFolder + "/Application Data", the slash
  // already trimmed by AppDataFolder.
  return appData + "/" + kMakerFolder + "/Application Data";
}

}  // namespace tw
