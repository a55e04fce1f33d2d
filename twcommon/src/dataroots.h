// Data roots, the process's shared-or-per-user choice, and system-wide
// message numbers.
//   user root    $XDG_DATA_HOME (else ~/.local/share) + "/Tarnwick Ltd";
//                the common root when there is no such folder
//   common root  program folder + "/Application Data"
//                (or $HOLLOWMERE_COMMON_ROOT) when this user can make it and
//                write in it; else the user's own, <AppData>/Tarnwick Ltd/
//                Application Data (a shared install owned by root, a
//                read-only medium: docs/design/shared-install.md)
//   global root  $HOLLOWMERE_GLOBAL_ROOT (else /var/lib/tarnwick), as it is
// The roots are worked out at every call. Each function writes the path
// into buf (size bytes) and returns buf; a non-empty sub adds "/" and sub.
// A path that does not fit leaves buf empty.
#pragma once

#include "twexport.h"

// The user's root; folders are created when create is set, with mode 0700
// (the user's data is the user's alone).
TW_EXTERN_C char* getAppDataRoot(const char* sub, char* buf, unsigned size, bool create);
// The common root beside the programs (or the user's own, see above);
// folders are always created.
TW_EXTERN_C char* getAppCommonDataRoot(const char* sub, char* buf, unsigned size);
// The machine-wide root, taken unchanged (sub is not added, nothing is
// created).
TW_EXTERN_C char* getAppGlobalDataRoot(const char* sub, char* buf, unsigned size);

// Stores the process's choice of shared data; returns the value stored.
TW_EXTERN_C bool setSharedUserData(bool shared);
TW_EXTERN_C bool isSharedUserData();

// Draws the next system-wide message number: 1 .. 1048575, then 0 and on
// from 1, never one handed out before. Numbers are reserved in blocks:
// value "NextId" of hive "global" in the system collection holds the
// highest number reserved, saved before any number of the block is handed
// out, so a crash skips the rest of a block and never reuses a number.
// Processes sharing the counter each draw from their own block. Safe
// between threads. -1, with an error logged, when no block could be saved.
TW_EXTERN_C int GetNextId();

namespace tw {
// True when this user's common root is the user's own because the
// installation's cannot be written: the program says so in its log.
TW_EXPORT bool CommonRootIsUsersOwn();
}  // namespace tw
