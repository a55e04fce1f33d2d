// Start-up and shut-down call these; each part of the program that is not
// in this build yet is a quiet no-op here.
#include "eventlog.h"
#include "hooks.h"

__attribute__((weak)) void CreateAcceptor() {
  CEventLog("acceptor").LogEvent(LOG_WARNING, "The POP3 listener is not part of this build");
}
__attribute__((weak)) bool StartFilterEngine() { return true; }
__attribute__((weak)) void StopFilterEngine() {}
__attribute__((weak)) void PrepareDataFolder() {}
__attribute__((weak)) void ReleaseFilterConfiguration() {}
