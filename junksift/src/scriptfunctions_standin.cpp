// Neutral stand-ins for the script functions until the message view and
// the filter's check are in the build: every predicate answers false,
// every number is 0, every text is absent and every procedure does
// nothing. Rules therefore compile and run, but never flag a message.
#include "scriptfunctions.h"

namespace {

int NoText(int* length) {
  if (length) *length = 0;
  return 0;
}

}  // namespace

extern "C" {

int ISSPAM(const ScriptArg*) { return 0; }
int ISOK(const ScriptArg*) { return 0; }
int STOPCHECKING(const ScriptArg*) { return 0; }
int GETRULERATING(const ScriptArg*) { return 0; }
int SETRULERATING(const ScriptArg*) { return 0; }
int ADDDECISIONDETAILS(const ScriptArg*) { return 0; }
int SETUSERMACRO(const ScriptArg*) { return 0; }

int WILDCARDMATCH(const ScriptArg*) { return kScriptFalse; }
char* PARSEADDRESS(int* length, const ScriptArg*) { return NoText(length), nullptr; }
int ISVALIDDATE(const ScriptArg*) { return kScriptFalse; }
int MAXWHITESPACERUN(const ScriptArg*) { return 0; }

int MESSAGESIZE(const ScriptArg*) { return 0; }
int HEADERFIELDEXISTS(const ScriptArg*) { return kScriptFalse; }
char* HEADERFIELDVALUE(int* length, const ScriptArg*) { return NoText(length), nullptr; }
int GETHEADERFIELDCOUNT(const ScriptArg*) { return 0; }
char* GETHEADERFIELDNAME(int* length, const ScriptArg*) { return NoText(length), nullptr; }
char* GETHEADERFIELDVALUE(int* length, const ScriptArg*) { return NoText(length), nullptr; }
char* GETFIRSTADDRESS(int* length, const ScriptArg*) { return NoText(length), nullptr; }
char* GETNEXTADDRESS(int* length, const ScriptArg*) { return NoText(length), nullptr; }
int GETMSGSEGMENTCOUNT(const ScriptArg*) { return 0; }
int SELECTMSGSEGMENT(const ScriptArg*) { return kScriptFalse; }

int WILDCARDMATCHHEADER(const ScriptArg*) { return kScriptFalse; }
int WILDCARDMATCHBODY(const ScriptArg*) { return kScriptFalse; }
int WILDCARDMATCHRAWBODY(const ScriptArg*) { return kScriptFalse; }
int MATCHESLISTITEM(const ScriptArg*) { return kScriptFalse; }
int HEADERMATCHESLISTITEM(const ScriptArg*) { return kScriptFalse; }
int BODYMATCHESLISTITEM(const ScriptArg*) { return kScriptFalse; }
int COUNTHEADERPATTERNLISTHITS(const ScriptArg*) { return 0; }
int COUNTBODYPATTERNLISTHITS(const ScriptArg*) { return 0; }
int FINDWORDINSTRING(const ScriptArg*) { return kScriptFalse; }
int FINDWORDINHEADER(const ScriptArg*) { return kScriptFalse; }
int FINDWORDINBODY(const ScriptArg*) { return kScriptFalse; }
int COUNTHEADERWORDLISTHITS(const ScriptArg*) { return 0; }
int COUNTBODYWORDLISTHITS(const ScriptArg*) { return 0; }
int COUNTHEADERWORDINSTANCES(const ScriptArg*) { return 0; }
int COUNTBODYWORDINSTANCES(const ScriptArg*) { return 0; }

int FILEOPEN(const ScriptArg*) { return 0; }
int FILECLOSE(const ScriptArg*) { return 0; }
int ISINFECTED(const ScriptArg*) { return kScriptFalse; }

}  // extern "C"
