// SessionOptions: what the listener gives each session it starts: its
// waits and clocks, its judge, and the test seams.
#pragma once

#include <functional>
#include <memory>

#include "messagejudge.h"
#include "proxytimings.h"

class Session;

struct SessionOptions {
  ProxyTimings timings;
  std::shared_ptr<const ProxyClock> clock;  // null: the system clocks
  std::shared_ptr<MessageJudge> judge;      // null: every message is kept
  // When set, the listener gives each session a judge of its own made by
  // this (judge is then replaced), which lives as long as the session. It
  // is called on the listener's thread, when the session is about to start.
  std::function<std::shared_ptr<MessageJudge>()> makeJudge;
  // Replaces AnalyseMailbox when set (tests seed entries through it).
  std::function<bool(Session&)> analyse;
  // A message fetched whole is checked on a worker thread of the session
  // (CheckWorker) while the session reads the next answers; false checks
  // every message on the session's thread, one after the other. Either
  // way the same is spooled, checked, deleted and logged.
  bool checkAhead = true;
  // The check worker's lanes at most (checks at once); 0: as many as the
  // judge has (CheckLanesOf). The program sets both from its ThreadLayout.
  int checkLanes = 0;

  // The clocks the session reads: `clock`, else the system's.
  const ProxyClock& Clock() const { return clock ? *clock : SystemClock(); }
};
