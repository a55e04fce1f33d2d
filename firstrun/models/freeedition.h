// An installed Hollowmere Free: where it is and its port and separator.
// On Windows these stood under HKEY_LOCAL_MACHINE, key
// "Software\Tarnwick Ltd\Hollowmere". Here they stand in the machine-wide
// collection of the settings store (HOLLOWMERE_GLOBAL_ROOT, else
// /var/lib/tarnwick): hive "hklm", key "/Software/Tarnwick Ltd/Hollowmere",
// file "<global root>/config/hklm_sys.dat", with the same value names
// "InstallPath" (text), "ListenPort" and "SeparatorChar" (int).
#pragma once

#include <optional>
#include <string>

#include "registry.h"
#include "settingfacts.h"

inline constexpr eRegKeyType kFreeEditionCollection = regGlobal;
inline constexpr const char* kFreeEditionHive = "hklm";
inline constexpr const char* kFreeEditionKey = "/Software/Tarnwick Ltd/Hollowmere";
// What the free edition listens on after a completed wizard run, so that
// it no longer takes the Pro edition's port.
inline constexpr int kFreeEditionMovedPort = 1110;

struct FreeEdition {
  bool installed = false;                                           // "InstallPath" was read
  std::string folder;                                               // its installation folder
  std::optional<int> listenPort;                                    // "ListenPort", when it holds one
  int separatorChar = kSeparatorCharSetting.defaultValue;           // "SeparatorChar", else '@'
};

// What became of the free edition's port at the end of a completed run.
enum class FreePortMove {
  NoFreeEdition,  // its key is not there: nothing to move
  Moved,          // its "ListenPort" now holds the new port
  NotChangeable,  // its settings file could not be changed (it belongs to
                  // the system administrator, as a rule): the port stays
};

// Reads the key; without it (or its "InstallPath") no free edition is
// installed, and a missing value keeps its default.
FreeEdition ReadFreeEdition();
// Sets the free edition's "ListenPort" when its key exists.
FreePortMove MoveFreeEditionPort(int port = kFreeEditionMovedPort);
// The free edition's settings file ("<global root>/config/hklm_sys.dat").
std::string FreeEditionFile();
// What the user is told when the port could not be moved: the port it
// keeps (unknown when its settings hold none) and the file to change.
std::string FreePortKeptText(const std::optional<int>& port);
