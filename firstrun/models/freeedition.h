// An installed Hollowmere Free: where it is and its port and separator.
// On Windows these stood under HKEY_LOCAL_MACHINE, key
// "Software\Tarnwick Ltd\Hollowmere". Here they stand in the machine-wide
// collection of the settings store (HOLLOWMERE_GLOBAL_ROOT, else
// /var/lib/tarnwick): hive "hklm", key "/Software/Tarnwick Ltd/Hollowmere",
// file "<global root>/config/hklm_sys.dat", with the same value names
// "InstallPath" (text), "ListenPort" and "SeparatorChar" (int).
#pragma once

#include <string>

#include "registry.h"

inline constexpr eRegKeyType kFreeEditionCollection = regGlobal;
inline constexpr const char* kFreeEditionHive = "hklm";
inline constexpr const char* kFreeEditionKey = "/Software/Tarnwick Ltd/Hollowmere";
// What the free edition listens on after a completed wizard run, so that
// it no longer takes the Pro edition's port.
inline constexpr int kFreeEditionMovedPort = 1110;

struct FreeEdition {
  bool installed = false;  // "InstallPath" was read
  std::string folder;      // its installation folder
  int listenPort = 110;    // "ListenPort", else the wizard's default
  int separatorChar = 64;  // "SeparatorChar", else '@'
};

// Reads the key; without it (or its "InstallPath") no free edition is
// installed, and a missing value keeps its default.
FreeEdition ReadFreeEdition();
// Sets the free edition's "ListenPort" when its key exists; false when it
// does not or could not be written.
bool MoveFreeEditionPort(int port = kFreeEditionMovedPort);
