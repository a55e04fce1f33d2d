// The listen-port page's check: the port tried by binding a TCP socket to
// it on all addresses, without SO_REUSEADDR, as a program that holds it
// would make hmpro's own listener fail; and what the user is told.
#pragma once

#include <string>

#include "settingfacts.h"

// The spin box's range: the listen port's.
inline constexpr int kLowestPort = kListenPortSetting.lowest;
inline constexpr int kHighestPort = kListenPortSetting.highest;

enum class PortVerdict {
  Free,
  InUse,           // another socket listens on it
  NeedsPrivilege,  // below the first port an ordinary user may bind (1024 as a rule)
  OutOfRange,      // not a number from 1 to 32000
  Failed,          // no socket could be made to try it
};

// The caption of every box the check shows.
inline constexpr const char* kInvalidPortCaption = "Invalid Port";

PortVerdict CheckPort(int port);
// The port typed into the spin box; false for anything but a whole number
// from 1 to 32000 (surrounding blanks allowed).
bool ParsePortText(const std::string& text, int& port);
// The box's text for a verdict other than Free.
const char* PortMessage(PortVerdict verdict);
