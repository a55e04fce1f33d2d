// Wires the listener to the filter: what each proxy session judges with.
#include "proxywiring.h"

#include <memory>

#include "acceptor.h"
#include "eventlog.h"
#include "filterconfig.h"
#include "filterjudge.h"
#include "platform/processors.h"

namespace {

// Processors the proxy needs before a session checks on its check worker
// while it reads the next answers: the session, the worker and the mail
// client (and a local server) each want one. On two, the handovers cost
// more than the overlap gives (measured with bench/collect_bench.py), and
// the session checks on its own thread.
constexpr unsigned kCheckAheadProcessors = 3;

}  // namespace

SessionOptions FilteringSessionOptions() {
  SessionOptions options;
  options.checkAhead = tw::AvailableProcessors() >= kCheckAheadProcessors;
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
