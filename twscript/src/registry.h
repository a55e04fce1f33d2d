// The process-wide table of host functions that scripts may call. The
// compiler takes a snapshot once per parse and copies the function
// pointers into the code, so running never looks at the table.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "twscript.h"

namespace tws {

struct HostFunction {
  ScriptFunctionKind kind;
  std::string argTypes;  // 'i' / 's' per slot
  ScriptFunction function;
  ScriptTextFunction textFunction;
};

struct HostTable {
  std::unordered_map<std::string, HostFunction> byName;  // upper-case names
  ScriptFreeFunction freeString = nullptr;
};

bool RegisterHostFunctions(const ScriptFunctionInfo* table, int count, ScriptFreeFunction freeString);
void ClearHostFunctions();
std::shared_ptr<const HostTable> HostFunctions();

}  // namespace tws
