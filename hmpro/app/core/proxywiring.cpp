// Wires the listener to the filter: what each proxy session judges with.
#include "proxywiring.h"

#include <memory>

#include "acceptor.h"
#include "eventlog.h"
#include "filterconfig.h"
#include "filterjudge.h"
#include "platform/processors.h"
#include "threadlayout.h"

SessionOptions FilteringSessionOptions() {
  // Chosen once, from the processors the program may run on.
  const ThreadLayout layout = ThreadLayoutFor(tw::AvailableProcessors());
  SessionOptions options;
  options.checkAhead = layout.checkLanes > 0;
  options.checkLanes = layout.checkLanes;
  const FilterJudge::Prescans prescans =
      layout.prescans == ThreadLayout::Prescans::On ? FilterJudge::Prescans::Always : FilterJudge::Prescans::Never;
  options.makeJudge = [prescans] {
    PrepareDataFolder();
    auto judge = std::make_shared<FilterJudge>();
    judge->SetPrescans(prescans);
    return judge;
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
