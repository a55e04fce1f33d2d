// What the message-side script functions need from the Filter that runs
// the calling thread's rules: the message view of the message under check
// and the decision details. The Filter defines both; the weak stand-ins in
// filtercontext_standin.cpp (no message, details dropped) hold until it
// is in the build.
//
// The per-rule state of the message functions lives in the view
// (messageinfo.h): per message the Filter calls MessageInfo::Reset and
// ClearUserMacros, before each rule SelectSegment(1) and
// ClearAddressCursor, after the check Close. The list operations the
// Filter may need itself are in filterlists.h (they take a DetailsSink).
#pragma once

#include <string>

class MessageInfo;

// The message view of the Filter checking a message on this thread, or
// null when no check is running here.
MessageInfo* CurrentMessageInfo();

// Adds one line of decision details for the current check. The caller
// passes text without CR or LF; the Filter keeps it off header lines
// otherwise.
void AddDecisionDetails(const std::string& line);
