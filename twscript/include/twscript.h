// twscript: the rule-script engine.
//
// A rule's text is compiled once into a script handle (CreateScript,
// ParseScript) and then run many times (ResetScript, RunScript). Scripts
// call the functions that the host registered beforehand; names are bound
// when the text is compiled, never looked up while it runs.
//
// Handles are small positive integers; 0 is never a valid handle. Every
// operation takes a handle that it checks, so a stale or unknown handle
// is harmless. No function here throws.
//
// Positions: GetError gives the line (1-based, counting line feeds) and the
// start and end byte offsets (0-based, end exclusive) in the whole text
// that was given to ParseScript.
#pragma once

#include <cstdint>

#define TWSCRIPT_API extern "C" __attribute__((visibility("default")))

// The argument slot of a script-function call (8 bytes: an int32_t or a
// text address). The full definition is in twcommon's scriptarg.h; these
// aliases are the same types it declares.
union ScriptArg;
using ScriptFunction = int (*)(const ScriptArg* args);
using ScriptTextFunction = char* (*)(int* length, const ScriptArg* args);
// Frees a text block a text function returned; must ignore null.
using ScriptFreeFunction = void (*)(char* text);

enum ScriptFunctionKind : int32_t {
  kScriptPredicate = 0,  // returns -1 for true, 0 for false
  kScriptInteger = 1,    // returns a value
  kScriptProcedure = 2,  // returns nothing meaningful; cannot be used as a value
  kScriptText = 3,       // returns a malloc'd block (or null), length through int*
};

// One entry of the host's function table.
struct ScriptFunctionInfo {
  const char* name;                 // matched without regard to case
  ScriptFunctionKind kind;
  const char* argTypes;             // one letter per slot: 'i' integer, 's' text
  ScriptFunction function;          // predicate, integer and procedure kinds
  ScriptTextFunction textFunction;  // text kind
};

// Run and compile limits of one handle. CreateScript starts a handle with
// the engine's defaults; tests and the fuzzer lower them.
struct ScriptLimits {
  int32_t maxSteps;         // statements (and loop turns) per run
  int32_t maxGosubDepth;    // open GOSUBs
  int32_t maxStringBytes;   // length of any string value
  int32_t maxBlockNesting;  // IF/FOR/REPEAT blocks inside each other
  int32_t maxExprDepth;     // parentheses, NOT and minus inside each other
  int32_t maxScriptBytes;   // length of the text given to ParseScript
};

// Adds the host's functions (an entry replaces an earlier one of the same
// name) and sets the function that frees text results (null: free()).
// Returns false, registering nothing, when an entry is malformed: no name,
// a name that is not a word, an unknown kind or argument letter, more than
// 8 arguments, or no function pointer for its kind. Call it before the
// scripts that use the functions are parsed. The built-in functions (Len,
// Upper, Lower, Trim, Left, Right, Mid, InStr, Min, Max, Mod) take
// precedence over host entries of the same name.
TWSCRIPT_API bool RegisterScriptFunctions(const ScriptFunctionInfo* table, int count,
                                          ScriptFreeFunction freeString);

TWSCRIPT_API void StartScriptEngine();
// Forgets the registered functions. Open handles stay valid (their calls
// are already bound) and may be closed afterwards.
TWSCRIPT_API void StopScriptEngine();

// A new empty handle, or 0 when none could be made.
TWSCRIPT_API int32_t CreateScript();
// Compiles the text into the handle, replacing what it held. True when the
// text compiled; otherwise GetError gives the first error.
TWSCRIPT_API bool ParseScript(int32_t handle, const char* text);
// True when the last parse or run of the handle failed; then the error
// text (owned by the handle, valid until the next call on it), its line and
// byte range. Any out-parameter may be null.
TWSCRIPT_API bool GetError(int32_t handle, const char** text, int* line, int* start, int* end);
// Clears the variables ("" and 0) and the last run error.
TWSCRIPT_API void ResetScript(int32_t handle);
// Runs the compiled script: 0 when it ended normally, -1 on a run error
// (kept for GetError) or when the handle holds no compiled script. A call
// on a handle that is already running (from inside one of its own script
// functions) is refused with -1 and leaves the running script alone.
TWSCRIPT_API int RunScript(int32_t handle);
// Called by a host function during its call: the running script ends with
// the run error text (shown as GetError gives any text) once the function
// returns, and its result is not used. Outside a call it has no effect on
// any later run.
TWSCRIPT_API void FailScriptCall(const char* text);
TWSCRIPT_API void CloseScript(int32_t handle);

TWSCRIPT_API bool GetScriptLimits(int32_t handle, ScriptLimits* limits);
// Limits below 1 are refused (false). Compile limits apply from the next
// ParseScript, run limits from the next RunScript.
TWSCRIPT_API bool SetScriptLimits(int32_t handle, const ScriptLimits* limits);
