// The rules folder: the data root the filter and the configuration pages
// work in, its "rules" folder, and the paths of the files in it.
#pragma once

#include <string>

// The data root the filter works in (DataRoot, or the root of the
// process's mode when that is not set) and its "rules" folder.
std::string FilterDataRoot();
std::string RulesFolder();
// A name that stays in the folder it is joined to: not empty, "." or
// "..", without "/", a backslash or control characters.
bool IsPlainFileName(const std::string& name);
// The file of a list, "<rules folder>/<name>.<extension>". False for a
// name that would leave the rules folder or is no plain file name
// (empty, "." or "..", "/" or "\", control characters) and for a path
// that is too long.
bool ListFilePath(const std::string& listName, const char* extension, std::string& path);
// "<rules folder>/<name>" for a file a rule opens; false for the same
// names ListFilePath refuses.
bool RulesFolderFilePath(const std::string& name, std::string& path);

// Brings a data rules folder up to date from the program's rules folder:
// each regular file of `from` is copied over its namesake in `to` unless
// that one is strictly newer. The user's own files ("user.jqr", ".lst"
// and ".wrd" lists) are copied only while `to` lacks them: once there they
// are the user's, and a newer program never replaces them. A copy keeps
// the program file's time. A file that cannot be copied is logged and
// the next one tried; gives how many could not be copied.
int UpdateRulesFolder(const std::string& from, const std::string& to);
// Whether a rules-folder file is the user's own once copied (see above).
bool IsUserOwnedRulesFile(const std::string& name);
// Makes "<rules folder>/user.jqr" when missing; an existing file keeps its
// content, and something else of that name (a FIFO, a folder) is left
// alone. False (logged) when it could not be made.
bool MakeUserRuleFile(const std::string& rulesFolder);
