// Limits of the rule-script engine, each with its reason. A handle starts
// with these (ScriptLimits in twscript.h); SetScriptLimits lowers them.
#pragma once

#include <cstdint>

#include "twscript.h"

namespace tws {

// A rule runs on the collection's thread and sessions run one after
// another: a rule that loops for ever would stall every later collection.
// A million statements is far beyond any sensible rule.
inline constexpr int32_t kMaxSteps = 1'000'000;
// GOSUB recursion without a RETURN.
inline constexpr int32_t kMaxGosubDepth = 256;
// Any string value; doubling a string in a loop reaches it quickly.
inline constexpr int32_t kMaxStringBytes = 1 << 20;
// IF/FOR/REPEAT blocks inside each other; the parser recurses per block.
inline constexpr int32_t kMaxBlockNesting = 64;
// Parentheses, NOT and unary minus inside each other; the parser recurses.
inline constexpr int32_t kMaxExprDepth = 200;
// The whole text handed to ParseScript (include file plus rule body).
inline constexpr int32_t kMaxScriptBytes = 1 << 20;
// Argument slots of one call; the host table never needs more than three.
inline constexpr int kMaxCallArgs = 8;
// Copying strings costs one step per this many bytes, so a loop that
// builds big strings meets the step limit in bounded time.
inline constexpr int32_t kBytesPerStep = 1024;

inline constexpr ScriptLimits kDefaultLimits = {
    kMaxSteps, kMaxGosubDepth, kMaxStringBytes, kMaxBlockNesting, kMaxExprDepth, kMaxScriptBytes};

}  // namespace tws
