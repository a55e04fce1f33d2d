// Fuzzes the rule-script engine: any text is compiled and, when it
// compiles, run against mock functions under small limits. The engine must
// answer with an error, never crash, hang or leak a text block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scriptarg.h"
#include "twscript.h"

namespace {

int gOutstanding = 0;  // text blocks handed out and not yet freed

char* Block(const char* text) {
  size_t n = std::strlen(text);
  char* p = static_cast<char*>(std::malloc(n + 1));
  std::memcpy(p, text, n + 1);
  ++gOutstanding;
  return p;
}
void FreeString(char* p) {
  if (!p) return;
  --gOutstanding;
  std::free(p);
}

int Pred(const ScriptArg* a) { return (a[0].s && std::strlen(a[0].s) % 2) ? -1 : 0; }
int Int(const ScriptArg*) { return 3; }
int Proc(const ScriptArg*) { return 0; }
int TwoArgs(const ScriptArg* a) { return (a[0].s && a[0].s[0]) ? a[1].i : 0; }
char* Echo(int* len, const ScriptArg* a) {
  char* p = Block(a[0].s ? a[0].s : "");
  *len = int(std::strlen(p));
  return p;
}
char* Null(int* len, const ScriptArg*) {
  *len = 0;
  return nullptr;
}

const ScriptFunctionInfo kTable[] = {
    {"ISSPAM", kScriptProcedure, "", &Proc, nullptr},
    {"LOGEVENT", kScriptProcedure, "s", &Proc, nullptr},
    {"WILDCARDMATCH", kScriptPredicate, "s", &Pred, nullptr},
    {"GETRULERATING", kScriptInteger, "", &Int, nullptr},
    {"SETUSERMACRO", kScriptProcedure, "is", &Proc, nullptr},
    {"FILEOPEN", kScriptInteger, "si", &TwoArgs, nullptr},
    {"HEADERFIELDVALUE", kScriptText, "s", nullptr, &Echo},
    {"GETNEXTADDRESS", kScriptText, "", nullptr, &Null},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = [] {
    StartScriptEngine();
    return RegisterScriptFunctions(kTable, int(sizeof kTable / sizeof kTable[0]), &FreeString);
  }();
  if (!registered) std::abort();
  std::string text(reinterpret_cast<const char*>(data), size);
  int32_t h = CreateScript();
  ScriptLimits lim{};
  GetScriptLimits(h, &lim);
  lim.maxSteps = 2000;
  lim.maxStringBytes = 1 << 16;
  lim.maxGosubDepth = 32;
  SetScriptLimits(h, &lim);
  const char* msg = nullptr;
  int line = 0, start = 0, end = 0;
  if (ParseScript(h, text.c_str())) {
    ResetScript(h);
    RunScript(h);
    ResetScript(h);
    RunScript(h);
  }
  if (GetError(h, &msg, &line, &start, &end)) {
    // Positions must lie inside the text the engine was given.
    size_t given = std::strlen(text.c_str());
    if (!msg || !*msg || line < 1 || start < 0 || start > end || size_t(end) > given) std::abort();
  }
  CloseScript(h);
  if (gOutstanding != 0) std::abort();
  return 0;
}
