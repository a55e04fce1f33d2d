// ThreadLayout: the threads a collection checks its messages on (the check
// worker's lanes, and whether the messages coming are prescanned), chosen
// once from the processors the program may run on when it starts, never
// from the machine's load of the moment: the same mailbox runs on the same
// threads whatever else the machine does, and the log says which.
#pragma once

#include <string>

// Processors the program needs before a session checks on its check
// worker while it reads the next answers: the session, the worker and the
// mail client (and a local server) each want one. On two, the handovers
// cost more than the overlap gives (measured with bench/collect_bench.py),
// and the session checks on its own thread.
inline constexpr unsigned kCheckAheadProcessors = 3;

struct ThreadLayout {
  // The check worker's lanes (checks at once); 0: every message is checked
  // on the session's own thread.
  int checkLanes = 0;
  enum class Prescans { Off, On };
  // Whether the messages announced ahead are prescanned on a thread of
  // their own (ScanAhead): only with a processor for it beside the session
  // and every lane, so the check's own scan never waits for a prescan that
  // got its turn late.
  Prescans prescans = Prescans::Off;
};

// The layout of a program that may run on `processors`.
ThreadLayout ThreadLayoutFor(unsigned processors);

// How the collection summary names a layout: "2 check lanes, prescans on",
// "checks on the session's thread, prescans off".
std::string ThreadLayoutText(int checkLanes, bool prescans);
