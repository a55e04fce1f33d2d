// Folder texts of the folder fields: where the folder picker starts, how
// a chosen folder is written back, and whether the archive can use one.
#pragma once

#include <string>

// The picker's initial folder for a field's text: the text without a
// trailing "/" when it names something that exists, else empty (the
// picker then starts at the current folder).
std::string ValidateFolder(const std::string& text);
// A chosen folder as the field gets it: always ending in "/".
std::string WithTrailingSlash(const std::string& folder);
// Whether a folder can be entered, read and written (a trailing "/" is
// allowed). Only the file status and access rights are looked at: the
// process's current folder stays where it is.
bool FolderAccessible(const std::string& folder);
