// Neutral stand-ins for the script functions until the message view and
// the filter's check are in the build: every predicate answers false,
// every number is 0, every text is absent and every procedure does
// nothing. Rules therefore compile and run, but never flag a message.
// Each is weak: a real definition elsewhere in the library replaces it.
#include "scriptfunctions.h"

namespace {

// Sets the caller's length slot to 0 when one was passed; a null slot is allowed. Its own 0 result
// is discarded by every caller below.
int NoText(int* length) {
  if (length) *length = 0;
  return 0;
}

}  // namespace

extern "C" {

// The decision procedures and the rule-rating pair all answer 0. SETRULERATING keeps nothing, so
// GETRULERATING (an integer in the table) still reads 0 after a script sets a rating.
__attribute__((weak)) int ISSPAM(const ScriptArg*) { return 0; }
__attribute__((weak)) int ISOK(const ScriptArg*) { return 0; }
__attribute__((weak)) int STOPCHECKING(const ScriptArg*) { return 0; }
__attribute__((weak)) int GETRULERATING(const ScriptArg*) { return 0; }
__attribute__((weak)) int SETRULERATING(const ScriptArg*) { return 0; }
__attribute__((weak)) int ADDDECISIONDETAILS(const ScriptArg*) { return 0; }
__attribute__((weak)) int SETUSERMACRO(const ScriptArg*) { return 0; }

// Predicates answer kScriptFalse, the engine's own false, rather than a literal 0. Integer
// functions such as MAXWHITESPACERUN answer a plain 0.
__attribute__((weak)) int WILDCARDMATCH(const ScriptArg*) { return kScriptFalse; }
// The comma operator runs NoText for its side effect and then yields nullptr, so a text result is
// absent with length 0. FreeString in the table file skips a null pointer, so there is nothing to
// free.
__attribute__((weak)) char* PARSEADDRESS(int* length, const ScriptArg*) { return NoText(length), nullptr; }
__attribute__((weak)) int ISVALIDDATE(const ScriptArg*) { return kScriptFalse; }
__attribute__((weak)) int MAXWHITESPACERUN(const ScriptArg*) { return 0; }

__attribute__((weak)) int MESSAGESIZE(const ScriptArg*) { return 0; }
__attribute__((weak)) int HEADERFIELDEXISTS(const ScriptArg*) { return kScriptFalse; }
__attribute__((weak)) char* HEADERFIELDVALUE(int* length, const ScriptArg*) { return NoText(length), nullptr; }
// A header count of 0 means a script that walks fields by index up to this count never calls
// GETHEADERFIELDNAME or GETHEADERFIELDVALUE.
__attribute__((weak)) int GETHEADERFIELDCOUNT(const ScriptArg*) { return 0; }
__attribute__((weak)) char* GETHEADERFIELDNAME(int* length, const ScriptArg*) { return NoText(length), nullptr; }
__attribute__((weak)) char* GETHEADERFIELDVALUE(int* length, const ScriptArg*) { return NoText(length), nullptr; }
// With no first address, a script's GETFIRSTADDRESS / GETNEXTADDRESS walk ends at its first step.
__attribute__((weak)) char* GETFIRSTADDRESS(int* length, const ScriptArg*) { return NoText(length), nullptr; }
__attribute__((weak)) char* GETNEXTADDRESS(int* length, const ScriptArg*) { return NoText(length), nullptr; }
// Zero segments, and a selection that always fails, leave any per-segment loop in a script with
// nothing to do.
__attribute__((weak)) int GETMSGSEGMENTCOUNT(const ScriptArg*) { return 0; }
__attribute__((weak)) int SELECTMSGSEGMENT(const ScriptArg*) { return kScriptFalse; }

__attribute__((weak)) int WILDCARDMATCHHEADER(const ScriptArg*) { return kScriptFalse; }
__attribute__((weak)) int WILDCARDMATCHBODY(const ScriptArg*) { return kScriptFalse; }
__attribute__((weak)) int WILDCARDMATCHRAWBODY(const ScriptArg*) { return kScriptFalse; }
__attribute__((weak)) int MATCHESLISTITEM(const ScriptArg*) { return kScriptFalse; }
__attribute__((weak)) int HEADERMATCHESLISTITEM(const ScriptArg*) { return kScriptFalse; }
__attribute__((weak)) int BODYMATCHESLISTITEM(const ScriptArg*) { return kScriptFalse; }
// Every hit and instance count is 0, so a rule comparing a count against a threshold above 0 never
// fires.
__attribute__((weak)) int COUNTHEADERPATTERNLISTHITS(const ScriptArg*) { return 0; }
__attribute__((weak)) int COUNTBODYPATTERNLISTHITS(const ScriptArg*) { return 0; }
__attribute__((weak)) int FINDWORDINSTRING(const ScriptArg*) { return kScriptFalse; }
__attribute__((weak)) int FINDWORDINHEADER(const ScriptArg*) { return kScriptFalse; }
__attribute__((weak)) int FINDWORDINBODY(const ScriptArg*) { return kScriptFalse; }
__attribute__((weak)) int COUNTHEADERWORDLISTHITS(const ScriptArg*) { return 0; }
__attribute__((weak)) int COUNTBODYWORDLISTHITS(const ScriptArg*) { return 0; }
__attribute__((weak)) int COUNTHEADERWORDINSTANCES(const ScriptArg*) { return 0; }
__attribute__((weak)) int COUNTBODYWORDINSTANCES(const ScriptArg*) { return 0; }

// The table notes that FILECLOSE answers 1 on success, so this 0 reads as a failed close to a
// script that compares it.
__attribute__((weak)) int FILEOPEN(const ScriptArg*) { return 0; }
__attribute__((weak)) int FILECLOSE(const ScriptArg*) { return 0; }
__attribute__((weak)) int ISINFECTED(const ScriptArg*) { return kScriptFalse; }

}  // extern "C"
