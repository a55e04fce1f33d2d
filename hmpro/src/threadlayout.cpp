// ThreadLayout: the check lanes and prescans for a processor count, and the
// words the log names them with.
#include "threadlayout.h"

#include <algorithm>

#include "checkworker.h"
#include "platform/textfmt.h"

ThreadLayout ThreadLayoutFor(unsigned processors) {
  ThreadLayout layout;
  if (processors < kCheckAheadProcessors) return layout;
  // One processor stays the session's; the lanes take what is left.
  layout.checkLanes = static_cast<int>(std::min<unsigned>(processors - 1, static_cast<unsigned>(kCheckLanes)));
  // The session, each lane and the prescans each have one.
  const unsigned wanted = 1 + static_cast<unsigned>(layout.checkLanes) + 1;
  layout.prescans = processors >= wanted ? ThreadLayout::Prescans::On : ThreadLayout::Prescans::Off;
  return layout;
}

std::string ThreadLayoutText(int checkLanes, bool prescans) {
  std::string text = checkLanes <= 0   ? std::string("checks on the session's thread")
                     : checkLanes == 1 ? std::string("1 check lane")
                                       : tw::StrFormatC("%d check lanes", checkLanes);
  return text + (prescans ? ", prescans on" : ", prescans off");
}
