// A free edition's rule file as the wizard reads and copies it: any bytes
// give names without control characters, and the copy into "user.jqr"
// holds one rule line for each name read, and no other.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "freeimport.h"
#include "platform/fsops.h"

namespace {

// A scratch installation and rules folder, made once per process.
const std::string& Scratch() {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path() / ("fuzz_freerules-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d + "/free/junksift");
    std::filesystem::create_directories(d + "/rules");
    return d;
  }();
  return dir;
}

size_t RuleLines(const std::string& text) {
  size_t n = 0, pos = 0;
  std::string name;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    n += FreeRuleName(text.substr(pos, end - pos), name);
    pos = end;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = Scratch();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!tw::ReplaceFileContents(dir + "/free/junksift/userpre.jqr", bytes)) return 0;
  std::vector<std::string> names = ReadRuleNames(dir + "/free", "userpre.jqr");
  for (const std::string& n : names)
    for (unsigned char c : n)
      if (c < 0x20 || c == 0x7f) __builtin_trap();
  std::filesystem::remove(dir + "/rules/user.jqr");
  PickList all;
  for (const std::string& n : names) all.Add(n);
  all.SelectAll();
  RuleImport import;
  if (!import.CopyRules(dir + "/free", "userpre.jqr", all, dir + "/rules")) __builtin_trap();
  std::string copied;
  tw::ReadFileContents(dir + "/rules/user.jqr", copied);
  if (RuleLines(copied) != names.size() || import.copied() != names.size()) __builtin_trap();
  return 0;
}
