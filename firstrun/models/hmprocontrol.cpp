// Stopping and starting hmpro through its named events and its file.
#include "hmprocontrol.h"

#include "appvalues.h"
#include "platform/fsops.h"
#include "platform/namedevent.h"
#include "platform/process.h"

bool HmproRunning() {
  return tw::NamedEvent::Exists(StopEventName()) || tw::NamedEvent::Exists(SingleInstanceEventName());
}

StopOutcome StopRunningHmpro(const StopBounds& bounds) {
  bool asked = false;
  int tries = 0;
  // The stop event is set again every interval while it exists; with the defaults, tries ends this
  // after 100 sets, about 10 s.
  while (tw::NamedEvent::Exists(StopEventName())) {
    if (tries++ >= bounds.tries) return StopOutcome::StillRunning;
    tw::NamedEvent::SetExisting(StopEventName());
    asked = true;
    tw::SleepMs(bounds.intervalMs);
  }
  // No stop event was found at the first check, so no request was sent.
  if (!asked) return StopOutcome::NotRunning;
  // Then it waits, by the same interval, up to settleMs (50 checks with the defaults) for the
  // single-instance event to go as well.
  for (int waited = 0; tw::NamedEvent::Exists(SingleInstanceEventName()); waited += bounds.intervalMs) {
    if (waited >= bounds.settleMs) return StopOutcome::StillRunning;
    tw::SleepMs(bounds.intervalMs);
  }
  return StopOutcome::Stopped;
}

bool StartHmpro(const std::string& programFolder, const std::vector<std::string>& args) {
  std::string path = programFolder + "/hmpro";
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  tw::ChildProcess child;
  if (!child.Start(path, argv)) return false;
  // Detached, so the child is not waited for.
  child.Detach();
  return true;
}
