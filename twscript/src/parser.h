// The compiler: one pass of recursive descent over the tokens that emits
// flat code directly (no syntax tree). Each parse function opens with its
// grammar rule; LANGUAGE.md gives the whole grammar.
#pragma once

#include <memory>
#include <string_view>

#include "program.h"
#include "registry.h"

namespace tws {

// Compiles a script text. Throws CompileError with the first error.
std::unique_ptr<Program> Compile(std::string_view text, const ScriptLimits& limits,
                                 const HostTable& host);

}  // namespace tws
