// The script functions: what rule scripts call to examine the message
// under check and to give their verdict. Each is a plain C function under
// its upper-case name, taking the slot array (scriptarg.h); text functions
// also take the int that receives the text's length.
//
// Result kinds: predicates give -1 (true) or 0; FILECLOSE gives 1 or 0;
// integers give the value; procedures give nothing meaningful; text
// functions give a malloc'd, NUL-terminated block (or null, length 0) that
// the engine hands back to FreeString.
//
// The functions marked [session] work on the Filter of the calling
// thread's session; the others work on their arguments alone.
#pragma once

#include "scriptarg.h"

extern "C" {

// Verdict and rule state [session].
int ISSPAM(const ScriptArg* args);
int ISOK(const ScriptArg* args);
int STOPCHECKING(const ScriptArg* args);
int GETRULERATING(const ScriptArg* args);
int SETRULERATING(const ScriptArg* args);       // rating
int ADDDECISIONDETAILS(const ScriptArg* args);  // text
int SETUSERMACRO(const ScriptArg* args);        // number, text

// Text tests (no session).
int WILDCARDMATCH(const ScriptArg* args);  // text, pattern
char* PARSEADDRESS(int* length, const ScriptArg* args);  // text
int ISVALIDDATE(const ScriptArg* args);       // text
int MAXWHITESPACERUN(const ScriptArg* args);  // text

// Header fields and parts of the selected part [session].
int MESSAGESIZE(const ScriptArg* args);
int HEADERFIELDEXISTS(const ScriptArg* args);             // field name
char* HEADERFIELDVALUE(int* length, const ScriptArg* args);  // field name
int GETHEADERFIELDCOUNT(const ScriptArg* args);
char* GETHEADERFIELDNAME(int* length, const ScriptArg* args);   // index
char* GETHEADERFIELDVALUE(int* length, const ScriptArg* args);  // index
char* GETFIRSTADDRESS(int* length, const ScriptArg* args);      // field name
char* GETNEXTADDRESS(int* length, const ScriptArg* args);
int GETMSGSEGMENTCOUNT(const ScriptArg* args);
int SELECTMSGSEGMENT(const ScriptArg* args);  // part number

// Patterns and lists [session].
int WILDCARDMATCHHEADER(const ScriptArg* args);   // pattern
int WILDCARDMATCHBODY(const ScriptArg* args);     // pattern
int WILDCARDMATCHRAWBODY(const ScriptArg* args);  // pattern
int MATCHESLISTITEM(const ScriptArg* args);       // list name, text
int HEADERMATCHESLISTITEM(const ScriptArg* args);       // list name
int BODYMATCHESLISTITEM(const ScriptArg* args);         // list name
int COUNTHEADERPATTERNLISTHITS(const ScriptArg* args);  // list name
int COUNTBODYPATTERNLISTHITS(const ScriptArg* args);    // list name
int FINDWORDINSTRING(const ScriptArg* args);            // list name, text
int FINDWORDINHEADER(const ScriptArg* args);            // list name
int FINDWORDINBODY(const ScriptArg* args);              // list name
int COUNTHEADERWORDLISTHITS(const ScriptArg* args);     // list name
int COUNTBODYWORDLISTHITS(const ScriptArg* args);       // list name
int COUNTHEADERWORDINSTANCES(const ScriptArg* args);    // word
int COUNTBODYWORDINSTANCES(const ScriptArg* args);      // word

// Files and the virus scanner [session].
int FILEOPEN(const ScriptArg* args);   // file name, mode, share flag
int FILECLOSE(const ScriptArg* args);  // handle
int ISINFECTED(const ScriptArg* args);

// Frees a text block a text function returned; null is ignored.
void FreeString(char* text);

}  // extern "C"
