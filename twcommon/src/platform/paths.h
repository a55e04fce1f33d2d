// Paths: the program's own folder, and building paths that are refused
// (never cut short) when they are too long.
#pragma once

#include <string>

#include "twexport.h"

namespace tw {

// Longest path the system builds, terminator included.
inline constexpr size_t kMaxPath = 4096;

// Folder of the running program (from /proc/self/exe), without a
// trailing "/". Empty when it cannot be read.
TW_EXPORT std::string ProgramFolder();

// Formats a path into buf (size bytes). False, with buf emptied, when the
// result would not fit: a cut path is never handed on.
TW_EXPORT bool FormatPath(char* buf, size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Formats a path into out. False, with out emptied, when it is longer
// than kMaxPath - 1 characters.
TW_EXPORT bool FormatPath(std::string& out, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// The last component of a path, after the last "/" or "\".
TW_EXPORT const char* BaseName(const char* path);

// Creates a folder and its missing parents (mode 0777 under the umask).
// True when the folder exists afterwards.
TW_EXPORT bool MakeFolders(const std::string& path);
// The same, every folder it creates with this mode (under the umask);
// folders that exist keep theirs.
TW_EXPORT bool MakeFolders(const std::string& path, unsigned mode);

// Closes a folder of the user's own data to everyone else: a folder that
// others may enter (group or other bits set) gets mode 0700 ("rwx" of its
// owner kept). Only a folder this user owns is changed. *wasMode (when
// given) gets the mode it had when it was open to others. Missing: no
// such folder.
enum class FolderClosing { Missing, Kept, Closed, Failed };
TW_EXPORT FolderClosing CloseFolderToOthers(const std::string& path, unsigned* wasMode = nullptr);

}  // namespace tw
