// Registering host functions: checking each entry, and the table the
// compiler takes a snapshot of.
#include "registry.h"

#include <cstdlib>
#include <mutex>

#include "limits.h"

namespace tws {
namespace {

// Guards gTable. Registration swaps in a fresh table under this lock instead of editing the
// current one, so a snapshot already returned by HostFunctions never changes.
std::mutex gMutex;
std::shared_ptr<const HostTable> gTable = std::make_shared<HostTable>();

void FreeWithC(char* text) { std::free(text); }

// A name is an ASCII letter followed by letters, digits or underscores; a null or empty name
// fails.
bool IsName(const char* s) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!s || !letter(s[0])) return false;
  for (; *s; ++s)
    if (!letter(*s) && !(*s >= '0' && *s <= '9') && *s != '_') return false;
  return true;
}

// A null argTypes means no arguments. Each kind must carry its own pointer, and a kind outside the
// four fails.
bool IsValid(const ScriptFunctionInfo& f) {
  if (!IsName(f.name)) return false;
  std::string types = f.argTypes ? f.argTypes : "";
  if (types.size() > size_t(kMaxCallArgs)) return false;
  for (char c : types)
    if (c != 'i' && c != 's') return false;
  switch (f.kind) {
    case kScriptPredicate:
    case kScriptInteger:
    case kScriptProcedure: return f.function != nullptr;
    case kScriptText: return f.textFunction != nullptr;
  }
  return false;
}

}  // namespace

bool RegisterHostFunctions(const ScriptFunctionInfo* table, int count, ScriptFreeFunction freeString) {
  // Every entry is checked before the lock is taken, so one bad entry leaves the table as it was.
  // A count of zero only replaces freeString.
  if (count < 0 || (count > 0 && !table)) return false;
  for (int i = 0; i < count; ++i)
    if (!IsValid(table[i])) return false;
  std::lock_guard<std::mutex> lock(gMutex);
  auto next = std::make_shared<HostTable>(*gTable);
  for (int i = 0; i < count; ++i) {
    const ScriptFunctionInfo& f = table[i];
    std::string name = f.name;
    // Upper-casing makes lookup ignore ASCII case, and a later entry with the same name in any
    // case replaces the earlier one.
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    next->byName[name] = HostFunction{f.kind, f.argTypes ? f.argTypes : "", f.function, f.textFunction};
  }
  // One free function serves the whole table; null falls back to std::free.
  next->freeString = freeString ? freeString : &FreeWithC;
  gTable = std::move(next);
  return true;
}

void ClearHostFunctions() {
  std::lock_guard<std::mutex> lock(gMutex);
  gTable = std::make_shared<HostTable>();
}

std::shared_ptr<const HostTable> HostFunctions() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gTable;
}

}  // namespace tws
