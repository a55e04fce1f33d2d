// The C interface: the handle table and the operations on one handle.
// A handle belongs to one thread at a time (the host never runs one handle
// on two threads at once); only the table itself is locked.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "limits.h"
#include "parser.h"
#include "registry.h"
#include "twscript.h"
#include "vm.h"

namespace tws {
namespace {

// Handles are indexes + 1 into this table; closed slots are reused.
constexpr size_t kMaxHandles = 1 << 20;

struct Script {
  ScriptLimits limits = kDefaultLimits;
  std::unique_ptr<Program> program;
  RunState state;
  ErrorRecord error;
  bool hasError = false;
  std::atomic<bool> busy{false};
};

std::mutex gHandleMutex;
std::vector<std::shared_ptr<Script>> gHandles;

std::shared_ptr<Script> Find(int32_t handle) {
  std::lock_guard<std::mutex> lock(gHandleMutex);
  if (handle <= 0 || size_t(handle) > gHandles.size()) return nullptr;
  return gHandles[size_t(handle) - 1];
}

// Marks a handle busy for one parse or run, so a script function that
// re-enters the engine on the same handle is refused instead of
// corrupting the running state.
struct BusyGuard {
  Script& s;
  bool ok;
  explicit BusyGuard(Script& script) : s(script), ok(!script.busy.exchange(true)) {}
  ~BusyGuard() {
    if (ok) s.busy.store(false);
  }
};

void SetError(Script& s, Err e) {
  s.error = ErrorRecord{ErrorText(e), SourcePos{1, 0, 0}};
  s.hasError = true;
}

bool ValidLimits(const ScriptLimits& l) {
  return l.maxSteps > 0 && l.maxGosubDepth > 0 && l.maxStringBytes > 0 && l.maxBlockNesting > 0 &&
         l.maxExprDepth > 0 && l.maxScriptBytes > 0;
}

}  // namespace
}  // namespace tws

using namespace tws;

bool RegisterScriptFunctions(const ScriptFunctionInfo* table, int count, ScriptFreeFunction freeString) {
  try {
    return RegisterHostFunctions(table, count, freeString);
  } catch (...) {
    return false;
  }
}

void StartScriptEngine() {}

void StopScriptEngine() { ClearHostFunctions(); }

int32_t CreateScript() {
  try {
    auto script = std::make_shared<Script>();
    std::lock_guard<std::mutex> lock(gHandleMutex);
    for (size_t i = 0; i < gHandles.size(); ++i) {
      if (!gHandles[i]) {
        gHandles[i] = std::move(script);
        return int32_t(i + 1);
      }
    }
    if (gHandles.size() >= kMaxHandles) return 0;
    gHandles.push_back(std::move(script));
    return int32_t(gHandles.size());
  } catch (...) {
    return 0;
  }
}

bool ParseScript(int32_t handle, const char* text) {
  auto s = Find(handle);
  if (!s) return false;
  BusyGuard busy(*s);
  if (!busy.ok) return false;
  s->program.reset();
  s->hasError = false;
  try {
    const char* src = text ? text : "";
    // Measure no further than one byte past the limit.
    size_t len = strnlen(src, size_t(s->limits.maxScriptBytes) + 1);
    auto host = HostFunctions();
    s->program = Compile(std::string_view(src, len), s->limits, *host);
    ResetState(*s->program, s->state);
    return true;
  } catch (CompileError& e) {
    s->program.reset();
    s->error = std::move(e.record);
    s->hasError = true;
  } catch (...) {
    s->program.reset();
    SetError(*s, Err::OutOfMemory);
  }
  return false;
}

bool GetError(int32_t handle, const char** text, int* line, int* start, int* end) {
  auto s = Find(handle);
  bool has = s && s->hasError;
  if (text) *text = has ? s->error.text.c_str() : "";
  if (line) *line = has ? s->error.pos.line : 0;
  if (start) *start = has ? s->error.pos.start : 0;
  if (end) *end = has ? s->error.pos.end : 0;
  return has;
}

void ResetScript(int32_t handle) {
  auto s = Find(handle);
  if (!s || !s->program) return;
  BusyGuard busy(*s);
  if (!busy.ok) return;
  try {
    ResetState(*s->program, s->state);
    s->hasError = false;
  } catch (...) {
    SetError(*s, Err::OutOfMemory);
  }
}

int RunScript(int32_t handle) {
  auto s = Find(handle);
  if (!s) return -1;
  BusyGuard busy(*s);
  if (!busy.ok) return -1;
  if (!s->program) {
    if (!s->hasError) SetError(*s, Err::NotCompiled);
    return -1;
  }
  s->hasError = false;
  try {
    if (Execute(*s->program, s->state, s->limits, s->error)) return 0;
    s->hasError = true;
  } catch (...) {
    SetError(*s, Err::OutOfMemory);
  }
  return -1;
}

void FailScriptCall(const char* text) { tws::FailCall(text); }

void CloseScript(int32_t handle) {
  std::shared_ptr<Script> doomed;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(gHandleMutex);
  if (handle <= 0 || size_t(handle) > gHandles.size()) return;
  doomed = std::move(gHandles[size_t(handle) - 1]);
}

bool GetScriptLimits(int32_t handle, ScriptLimits* limits) {
  auto s = Find(handle);
  if (!s || !limits) return false;
  *limits = s->limits;
  return true;
}

bool SetScriptLimits(int32_t handle, const ScriptLimits* limits) {
  auto s = Find(handle);
  if (!s || !limits || !ValidLimits(*limits)) return false;
  s->limits = *limits;
  return true;
}
