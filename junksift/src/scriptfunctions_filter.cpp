// The script functions of the rule's verdict and state, and the files a
// rule opens: each works on the Filter running rules on the calling
// thread. With none running they do nothing and answer 0.
#include <exception>

#include "eventlog.h"
#include "filter.h"
#include "scriptfunctions.h"

namespace {

// Runs fn on the current Filter; 0 when there is none or fn throws.
template <typename Fn>
int OnFilter(int line, Fn fn) {
  try {
    Filter* f = Filter::Current();
    return f ? fn(*f) : 0;
  } catch (...) {
    DebugX("scriptfunctions", line);
    return 0;
  }
}

}  // namespace

extern "C" {

int ISSPAM(const ScriptArg*) {
  return OnFilter(__LINE__, [](Filter& f) { return f.IsSpam(), 0; });
}

int ISOK(const ScriptArg*) {
  return OnFilter(__LINE__, [](Filter& f) { return f.IsOK(), 0; });
}

int STOPCHECKING(const ScriptArg*) {
  return OnFilter(__LINE__, [](Filter& f) { return f.StopChecking(), 0; });
}

int GETRULERATING(const ScriptArg*) {
  return OnFilter(__LINE__, [](Filter& f) { return f.RuleRating(); });
}

int SETRULERATING(const ScriptArg* args) {
  return OnFilter(__LINE__, [&](Filter& f) { return f.SetRuleRating(args[0].i), 0; });
}

int ADDDECISIONDETAILS(const ScriptArg* args) {
  if (!args[0].s) return 0;
  return OnFilter(__LINE__, [&](Filter& f) { return f.AddDecisionDetails(args[0].s), 0; });
}

int FILEOPEN(const ScriptArg* args) {
  if (!args[0].s || !args[1].s) return 0;
  return OnFilter(__LINE__, [&](Filter& f) { return f.FileOpen(args[0].s, args[1].s, args[2].i); });
}

int FILECLOSE(const ScriptArg* args) {
  return OnFilter(__LINE__, [&](Filter& f) { return f.FileClose(args[0].i); });
}

int ISINFECTED(const ScriptArg*) {
  return OnFilter(__LINE__, [](Filter& f) { return f.IsInfected() ? kScriptTrue : kScriptFalse; });
}

}  // extern "C"
