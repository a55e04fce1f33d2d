// ProxyTimings and ProxyClock: the waits of a session and the clocks it
// reads them by; tests shorten the one and drive the other.
#pragma once

#include <cstdint>
#include <ctime>

// The waits of a session; tests shorten them.
struct ProxyTimings {
  int clientKeepAliveSec = 45;  // a "." to the client while it waits for PASS
  int serverIdleMs = 45000;     // a NOOP to an idle server after a client command
  int clientTimeoutMs = 60000;  // client connection read and write time-out
  int serverTimeoutMs = 60000;  // server connection read and write time-out
  // Wall-clock bound on one answer of the server, from the command to its
  // last byte, however it trickles: a spool of kSpoolHardMax at 512 KB/s
  // takes about 8.5 minutes. Past it the server connection is ended (its
  // exchange is out of step) and the session goes on without it.
  int serverAnswerMs = 10 * 60 * 1000;
  // The slowest pace of one answer: it has serverAllowanceMs to begin, and
  // must keep up serverFloorBytesPerSec over any stretch that long. A
  // real server, even over a slow line, sends far faster; one that
  // stalls or crawls is cut within about a minute instead of holding
  // the session slot, and every account behind it, for ten.
  int serverAllowanceMs = 60000;
  int serverFloorBytesPerSec = 4096;
  int listenerPollMs = 500;     // the listener's wait for a connection
  int reloadPollMs = 10;        // the listener's wait for the earlier session to end
};

// Wall clock (seconds) and tick count (ms); tests drive their own.
class ProxyClock {
 public:
  virtual ~ProxyClock() = default;
  virtual time_t Now() const;
  virtual uint64_t TickMs() const;
};

// The system's clocks.
const ProxyClock& SystemClock();
