// The library's process-wide state, built once on first use.
#include "commonstate.h"

#include "eventlog.h"

// Touching the event log first makes its state outlive this one, so a
// hive that logs while the process ends still finds the log.
CommonState::CommonState() : logReady((CEventLog::GetLogging(), true)) {}

CommonState& State() {
  static CommonState state;
  return state;
}
