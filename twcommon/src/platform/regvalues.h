// The few values that the Windows build read from the system registry,
// and where they come from here:
//   "AppData" (per-user application data)  $XDG_DATA_HOME, else ~/.local/share
//   "GlobalRegistry" (machine-wide root)    $HOLLOWMERE_GLOBAL_ROOT, else /var/lib/tarnwick
//   common root (program folder + "/Application Data")
//                                           $HOLLOWMERE_COMMON_ROOT overrides it
//   a user's own common root (when the installation's cannot be written)
//                                           <AppData>/Tarnwick Ltd/Application Data
// The values are read on every call, so a test can point them elsewhere.
#pragma once

#include <string>

#include "twexport.h"

namespace tw {

// Per-user application-data folder; empty when neither XDG_DATA_HOME nor
// HOME is set.
TW_EXPORT std::string AppDataFolder();
// Machine-wide settings root.
TW_EXPORT std::string GlobalRegistryRoot();
// Root of the data shared by all users of this installation.
TW_EXPORT std::string CommonRoot();
// The common root of a user who may not write the installation's (a
// shared install owned by root, a read-only medium): a folder of the
// user's own beside the per-user data; empty without an application-data
// folder. getAppCommonDataRoot chooses between the two (dataroots.h).
TW_EXPORT std::string UsersOwnCommonRoot();

// Name of the maker's folder under the application-data folder.
inline constexpr const char* kMakerFolder = "Tarnwick Ltd";

}  // namespace tw
