// Process-wide values of hmpro, set once at start-up on the main thread
// before any worker exists, and read without a lock afterwards.
#pragma once

#include <string>

#include "platform/namedevent.h"
#include "registry.h"

// Folder of the running program.
extern std::string ProgramFolder;
// The product's data root: per user, or shared by all users.
extern std::string DataRoot;
// Collection that holds the key "hmpro" (user, or shared in shared mode);
// "SharedMode", "ShowHelpId" and "Version" always live in the system one.
extern eRegKeyType SettingsCollection;
// The process exit event (manual reset).
extern tw::NamedEvent* ExitEvent;
// "ChunkLogging", read once at start-up.
extern bool ChunkLogging;

inline constexpr const char* kProductName = "Hollowmere Pro";
inline constexpr const char* kProductGuid = "{5E2B7C41-9D03-4F6A-B1C8-3A7D90E2F614}";
// Named events.
std::string SingleInstanceEventName();  // "Hollowmere Pro-{…}"
std::string StopEventName();            // "Hollowmere Pro-{…}-Exit"
std::string ExitEventName();            // "Hollowmere-Pro-{…}-Exit"

// Applies the marker files "shared.txt" and "user.txt" of the program
// folder to "SharedMode" (system collection), deleting each one applied.
void ApplyMarkerFiles();
// Reads "SharedMode" and tells the library; also reads "ShowHelpId"
// (written as false when missing). Gives the mode.
bool ReadSharedMode(bool& showHelpId);
// Sets DataRoot (created when missing) and SettingsCollection for the mode.
bool ChooseDataRoot(bool shared);
// Once the log is open: closes the user's own data folders to other users
// where an older version left them open, and logs where the machine-wide
// settings are kept when the installation's folder cannot be written.
void SecureDataRoots();
