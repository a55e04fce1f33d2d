// The rules folder: the data root the filter and the configuration pages
// work in, its "rules" folder, and the paths of the files in it.
#pragma once

#include <string>

// The data root the filter works in (DataRoot, or the root of the
// process's mode when that is not set) and its "rules" folder.
std::string FilterDataRoot();
std::string RulesFolder();
// The file of a list, "<rules folder>/<name>.<extension>". False for a
// name that would leave the rules folder or is no plain file name
// (empty, "." or "..", "/" or "\", control characters) and for a path
// that is too long.
bool ListFilePath(const std::string& listName, const char* extension, std::string& path);
// "<rules folder>/<name>" for a file a rule opens; false for the same
// names ListFilePath refuses.
bool RulesFolderFilePath(const std::string& name, std::string& path);
