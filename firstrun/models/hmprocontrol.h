// Stopping a running hmpro before its port is tried, and starting it
// again: the stop request goes through its stop event, and the wait for it
// to end is bounded.
#pragma once

#include <string>
#include <vector>

enum class StopOutcome {
  NotRunning,   // no hmpro was running
  Stopped,      // one was running and has ended
  StillRunning, // one was asked to stop and did not end within the bound
};

// How long the stop request is repeated: every interval, while hmpro's
// stop event exists, up to tries times (10 s); then up to settleMs for its
// single-instance event to go as well (the program has then let go of its
// port and its settings).
struct StopBounds {
  int tries = 100;
  int intervalMs = 100;
  int settleMs = 5000;
};

// What the user is told when hmpro does not end (its configuration window
// may be open and end it only when closed).
inline constexpr const char* kStillRunningMessage =
    "Hollowmere Pro could not be stopped. Close its configuration window and click 'Next' again.";

StopOutcome StopRunningHmpro(const StopBounds& bounds = {});

// Whether hmpro runs (its single-instance event or its stop event exists).
bool HmproRunning();

// Starts "<programFolder>/hmpro" with args, without waiting for it; false
// when it could not be started.
bool StartHmpro(const std::string& programFolder, const std::vector<std::string>& args = {});
