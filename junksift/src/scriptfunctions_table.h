// The table of script functions the filter offers rule scripts, and its
// registration with the rule-script engine.
#pragma once

#include <span>

#include "twscript.h"

// Every script function (scriptfunctions.h) with its kind and argument
// types, plus LOGEVENT of the event log.
std::span<const ScriptFunctionInfo> ScriptFunctionTable();

// Registers the table with the engine (FreeString frees text results).
// False when the engine refused it.
bool RegisterFilterScriptFunctions();
