// Wires the listener to the filter: what each proxy session judges with.
#include "proxywiring.h"

#include <memory>

#include "acceptor.h"
#include "eventlog.h"
#include "filterconfig.h"
#include "filterjudge.h"

SessionOptions FilteringSessionOptions() {
  SessionOptions options;
  options.makeJudge = [] {
    PrepareDataFolder();
    return std::make_shared<FilterJudge>();
  };
  return options;
}

void CreateAcceptor() {
  try {
    new Acceptor(FilteringSessionOptions());  // deletes itself when it ends
  } catch (...) {
    DebugX("acceptor", __LINE__);
  }
}
