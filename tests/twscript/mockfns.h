// Mock script functions for the engine tests: they record what scripts
// pass them, and count the text blocks handed out and freed.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scriptarg.h"
#include "twscript.h"

namespace mock {

// Each mock appends a tag with what it was given; RunText joins the tags with spaces into
// Outcome.log.
inline std::vector<std::string> gLog;
inline int gAllocated = 0;
inline int gFreed = 0;
inline int gFreeNull = 0;
inline int gCounter = 0;
inline int32_t gHandle = 0;

// Copies text with its NUL into a malloc block and counts it in gAllocated, so a test can compare
// that count with gFreed.
inline char* Block(const char* text) {
  size_t n = std::strlen(text);
  char* p = static_cast<char*>(std::malloc(n + 1));
  std::memcpy(p, text, n + 1);
  ++gAllocated;
  return p;
}

// FreeString is the free function handed to the engine; a null pointer is counted in gFreeNull and
// not in gFreed.
inline void FreeString(char* p) {
  if (!p) {
    ++gFreeNull;
    return;
  }
  ++gFreed;
  std::free(p);
}

inline int PutI(const ScriptArg* a) { gLog.push_back("i:" + std::to_string(a[0].i)); return 0; }
inline int PutS(const ScriptArg* a) { gLog.push_back("s:" + std::string(a[0].s)); return 0; }
// YES returns -1 and NO returns 0, and both log their names, so a test sees which of the two calls
// ran.
inline int Yes(const ScriptArg*) { gLog.push_back("YES"); return -1; }
inline int No(const ScriptArg*) { gLog.push_back("NO"); return 0; }
inline int Counter(const ScriptArg*) { return ++gCounter; }
inline int Proc(const ScriptArg*) { gLog.push_back("PROC"); return 12345; }
// Reads the slots by byte offset: slot n starts at 8 * n.
inline int Slots(const ScriptArg* a) {
  const char* raw = reinterpret_cast<const char*>(a);
  int32_t first = 0, third = 0;
  const char* second = nullptr;
  std::memcpy(&first, raw + 0, 4);
  std::memcpy(&second, raw + 8, sizeof second);
  std::memcpy(&third, raw + 16, 4);
  // The slot at offset 8 holds a text pointer; for example SLOTS(1, "a", 2) logs "slots:1,a,2".
  gLog.push_back("slots:" + std::to_string(first) + "," + second + "," + std::to_string(third));
  return 0;
}
inline int Add3(const ScriptArg* a) { return a[0].i + a[1].i + a[2].i; }
// Runs the script again from inside one of its own calls, through the handle RunText stored in
// gHandle.
inline int Reenter(const ScriptArg*) { return RunScript(gHandle); }
// Refuses its call when its argument is not 0.
inline int Refuse(const ScriptArg* a) {
  // With 0 it returns 77 with no call to FailScriptCall.
  if (a[0].i) FailScriptCall("REFUSE refused its call");
  return 77;
}
// After FailScriptCall it still hands back a counted one-byte block, so the counts show what the
// engine does with it.
inline char* RefuseText(int* len, const ScriptArg*) {
  FailScriptCall("REFUSETEXT refused its call");
  *len = 1;
  return Block("x");
}
inline char* Echo(int* len, const ScriptArg* a) {
  char* p = Block(a[0].s);
  *len = int(std::strlen(p));
  return p;
}
// NULLTEXT gives a null pointer and EMPTYTEXT an allocated empty block, both with length 0; only
// EMPTYTEXT adds to gAllocated.
inline char* NullText(int* len, const ScriptArg*) { *len = 0; return nullptr; }
inline char* EmptyText(int* len, const ScriptArg*) { *len = 0; return Block(""); }
// BIG(5) gives "xxxxx" with length 5.
inline char* Big(int* len, const ScriptArg* a) {
  std::string s(size_t(a[0].i), 'x');
  *len = int(s.size());
  return Block(s.c_str());
}
// REPEATTEXT("ab", 3) gives "ababab" with length 6; a count of 0 or less gives an empty block.
inline char* Repeat(int* len, const ScriptArg* a) {
  std::string s;
  for (int i = 0; i < a[1].i; ++i) s += a[0].s;
  *len = int(s.size());
  return Block(s.c_str());
}

// The letters name the arguments in order, "i" read through .i and "s" through .s; text functions
// fill the fifth field and all others the fourth.
inline const ScriptFunctionInfo kTable[] = {
    {"PUTI", kScriptProcedure, "i", &PutI, nullptr},
    {"PUTS", kScriptProcedure, "s", &PutS, nullptr},
    {"YES", kScriptPredicate, "", &Yes, nullptr},
    {"NO", kScriptPredicate, "", &No, nullptr},
    {"COUNTER", kScriptInteger, "", &Counter, nullptr},
    {"PROC", kScriptProcedure, "", &Proc, nullptr},
    {"SLOTS", kScriptProcedure, "isi", &Slots, nullptr},
    {"ADD3", kScriptInteger, "iii", &Add3, nullptr},
    {"Echo", kScriptText, "s", nullptr, &Echo},
    {"NULLTEXT", kScriptText, "", nullptr, &NullText},
    {"EMPTYTEXT", kScriptText, "", nullptr, &EmptyText},
    {"BIG", kScriptText, "i", nullptr, &Big},
    {"REPEATTEXT", kScriptText, "si", nullptr, &Repeat},
    {"REENTER", kScriptInteger, "", &Reenter, nullptr},
    {"REFUSE", kScriptInteger, "i", &Refuse, nullptr},
    {"REFUSETEXT", kScriptText, "", nullptr, &RefuseText},
};

// The engine is started before the table is registered with FreeString as its free function.
inline void Register() {
  StartScriptEngine();
  ASSERT_TRUE(RegisterScriptFunctions(kTable, int(std::size(kTable)), &FreeString));
}

// Resets the log and the counters; gHandle is left for RunText to set.
inline void Clear() {
  gLog.clear();
  gAllocated = gFreed = gFreeNull = gCounter = 0;
}

// The outcome of compiling and running one text.
struct Outcome {
  bool parsed = false;
  int rc = 0;
  std::string log;  // the mock log joined with spaces
  std::string error;
  int line = 0, start = 0, end = 0;
};

// Compiles and runs a text on a fresh handle; limits are changed first when
// a setter is given.
template <typename Setup>
Outcome RunText(const std::string& text, Setup setup) {
  // The order is create, read the limits, edit, set, parse, then reset and run only when parsing
  // succeeded; the error is read either way, before the handle is closed.
  Outcome o;
  Clear();
  int32_t h = CreateScript();
  EXPECT_GT(h, 0);
  gHandle = h;
  ScriptLimits lim;
  // The limits are read first, so setup changes only the fields it touches.
  GetScriptLimits(h, &lim);
  setup(lim);
  EXPECT_TRUE(SetScriptLimits(h, &lim));
  o.parsed = ParseScript(h, text.c_str());
  if (o.parsed) {
    ResetScript(h);
    o.rc = RunScript(h);
  }
  const char* msg = nullptr;
  // The error stays empty when GetError reports none.
  if (GetError(h, &msg, &o.line, &o.start, &o.end)) o.error = msg;
  CloseScript(h);
  for (size_t i = 0; i < gLog.size(); ++i) o.log += (i ? " " : "") + gLog[i];
  return o;
}

inline Outcome RunText(const std::string& text) {
  // Runs with the limits as a new handle has them.
  return RunText(text, [](ScriptLimits&) {});
}

}  // namespace mock
