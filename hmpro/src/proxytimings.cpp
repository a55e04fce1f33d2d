// The system clocks of a session.
#include "proxytimings.h"

#include <chrono>

time_t ProxyClock::Now() const { return time(nullptr); }

uint64_t ProxyClock::TickMs() const {
  using namespace std::chrono;
  // steady_clock does not move when the wall clock is set. Only differences between ticks mean
  // anything.
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

const ProxyClock& SystemClock() {
  // One shared instance, initialised once even when several threads call this first.
  static const ProxyClock clock;
  return clock;
}
