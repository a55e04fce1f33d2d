// ScriptArg: one argument slot of the script-function calling convention.
// A function gets the address of an array of slots, one per argument in
// the order the script wrote them. A slot holds a 32-bit integer or the
// address of a NUL-terminated text that the engine owns for the call.
#pragma once

#include <cstdint>

union ScriptArg {
  int32_t i;
  const char* s;
};
static_assert(sizeof(ScriptArg) == 8, "a script argument slot is 8 bytes");

// Result kinds: predicates give -1 for true and 0 for false.
inline constexpr int kScriptTrue = -1;
inline constexpr int kScriptFalse = 0;

// Script functions of the two shapes the engine calls.
using ScriptFunction = int (*)(const ScriptArg* args);
using ScriptTextFunction = char* (*)(int* length, const ScriptArg* args);
