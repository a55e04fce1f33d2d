// The table of script functions the filter offers rule scripts, and its
// registration with the rule-script engine.
#pragma once

#include <span>
#include <string_view>

#include "twscript.h"

// Every script function (scriptfunctions.h) with its kind and argument
// types, plus LOGEVENT of the event log.
std::span<const ScriptFunctionInfo> ScriptFunctionTable();

// Registers the table with the engine (FreeString frees text results).
// False when the engine refused it.
bool RegisterFilterScriptFunctions();

// True when a rule script's text calls a script function that reads the
// message body (so a check running it would have a header-only spool file
// completed): a whole-word match of the name in any letter case, comments
// included (a false "yes" only costs a download the rule may not need).
bool ScriptReadsBody(std::string_view text);
// Whether a rule script's text calls the virus scan (ISINFECTED).
bool ScriptScansForViruses(std::string_view text);
// Whether a rule's text calls the script-file functions (FileOpen,
// FileClose).
bool ScriptOpensFiles(std::string_view text);
