// A compiled script: flat code with every name already resolved to a slot,
// a call site or an instruction index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "errors.h"
#include "limits.h"
#include "opcodes.h"
#include "twscript.h"

namespace tws {

struct CallArg {
  bool isText;
  int32_t slot;
};

struct CallSite {
  ScriptFunctionKind kind;
  ScriptFunction function;
  ScriptTextFunction textFunction;
  int32_t resultSlot;  // I[] for predicate/integer, S[] for text, -1 unused
  int nargs;
  CallArg args[kMaxCallArgs];
};

struct Program {
  std::vector<Ins> code;
  std::vector<SourcePos> pos;          // one per instruction
  std::vector<int32_t> intImage;       // I[] after a reset: constants set, the rest 0
  std::vector<std::string> strImage;   // S[] after a reset: constants set, the rest ""
  std::vector<int32_t> strVarSlots;    // S[] slots that a reset empties
  std::vector<CallSite> calls;
  ScriptFreeFunction freeString = nullptr;
};

}  // namespace tws
