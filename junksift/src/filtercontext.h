// CheckContext: what the message-side script functions reach while rules
// run on a thread: the message view of the message under check and the
// decision details. The engine calls the script functions without a
// context of its own, so the check that runs rules makes itself the
// thread's context for that time (CheckScope); the Filter does so in
// Check and RunRule, and tests that play the filter install their own.
//
// The per-rule state of the message functions lives in the view
// (messageinfo.h): per message the Filter calls MessageInfo::Reset and
// ClearUserMacros, before each rule SelectSegment(1) and
// ClearAddressCursor, after the check Close. The list operations the
// Filter may need itself are in filterlists.h (they take a DetailsSink).
#pragma once

#include <string>

class MessageInfo;

class CheckContext {
 public:
  virtual ~CheckContext() = default;
  // The view of the message under check, or null when there is none.
  virtual MessageInfo* CheckedMessage() = 0;
  // One line of decision details; the caller passes text without CR or
  // LF, and the context keeps it off header lines otherwise.
  virtual void AddDecisionDetails(const std::string& line) = 0;
};

// Makes a context the calling thread's for the scope; the one before it
// comes back at the end.
class CheckScope {
 public:
  explicit CheckScope(CheckContext& context);
  ~CheckScope();
  CheckScope(const CheckScope&) = delete;
  CheckScope& operator=(const CheckScope&) = delete;

 private:
  CheckContext* m_previous;
};

// The message view of the check running on this thread, or null when no
// check runs here.
MessageInfo* CurrentMessageInfo();

// Adds one line of decision details to the check running on this thread;
// nothing when none runs.
void AddDecisionDetails(const std::string& line);
