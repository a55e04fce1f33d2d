// The interpreter: one switch loop over the flat code that counts steps.
#pragma once

#include <string>
#include <vector>

#include "errors.h"
#include "program.h"

namespace tws {

// What a handle keeps between runs: the slots and the GOSUB stack.
struct RunState {
  std::vector<int32_t> ints;
  std::vector<std::string> strs;
  std::vector<int32_t> gosubs;
};

// Variables back to 0 and "", constants in place.
void ResetState(const Program& prog, RunState& state);

// Makes the host call under way on this thread end the run with the run
// error text (FailScriptCall).
void FailCall(const char* text);

// Runs the program from its start. False on a run error, described in err.
bool Execute(const Program& prog, RunState& state, const ScriptLimits& limits, ErrorRecord& err);

}  // namespace tws
