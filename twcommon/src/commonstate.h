// The library's process-wide state, built on first use in a fixed order
// (the event log's state first, then the system information, then the
// collections user, system, shared, global) and destroyed in reverse.
#pragma once

#include <atomic>

#include "hivelist.h"
#include "sysinfo.h"

struct CommonState {
  CommonState();

  bool logReady;
  OSInfo os;
  std::atomic<bool> sharedUserData{false};
  HiveList user{regUser, "_usr.dat"};
  HiveList system{regSystem, "_sys.dat"};
  HiveList shared{regShared, "_usr.dat"};
  HiveList global{regGlobal, "_sys.dat"};
};

CommonState& State();
