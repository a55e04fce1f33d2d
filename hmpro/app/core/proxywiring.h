// The proxy as the program runs it: the listener, with a Filter judging
// every session's new messages. The one place that joins the proxy and
// the filter.
#pragma once

#include "sessionoptions.h"

// The session options of the proxy: before each session the filter's data
// folder and configuration are brought up to date, and the session judges
// with a Filter of its own, on the threads of the ThreadLayout for the
// processors the program may run on when it is called (threadlayout.h).
SessionOptions FilteringSessionOptions();

// Starts the listener with those options (it lives until the program
// stops).
void CreateAcceptor();
