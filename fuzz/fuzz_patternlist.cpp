// Pattern list files as the filter reads them: any bytes give entries that
// each end in a NUL, hold none and begin with no blank; the matcher built
// on them finds in a text the plain entries the wildcard matcher finds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "eventlog.h"
#include "filterlists.h"
#include "patternmatcher.h"
#include "utilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CEventLog::SetLogging(0);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  FILE* f = fmemopen(bytes.data(), bytes.size() ? bytes.size() : 1, "rb");
  if (!f) return 0;
  auto list = std::make_shared<const PatternList>(ReadPatternList(f, "fuzz.lst"));
  std::fclose(f);
  size_t lines = 1;
  for (char c : bytes) lines += c == '\n';
  if (list->size() > lines) __builtin_trap();
  for (std::string_view e : *list) {
    if (e.empty() || e.data()[e.size()] != '\0') __builtin_trap();
    if (std::memchr(e.data(), '\0', e.size())) __builtin_trap();
    if (std::strchr(" \t\v\f\r\n", e[0])) __builtin_trap();
  }
  PatternListMatcher matcher(list);
  static const std::string text = "Subject: Cheap pills at www.example.com\r\nFrom: a@b.test\r\n\r\nhello there";
  std::vector<char> found;
  matcher.FindLiterals(text.c_str(), found);
  for (size_t i = 0; i < list->size(); ++i) {
    if (!PatternListMatcher::PlainLiteral((*list)[i])) continue;
    bool want = ::WildcardMatch(const_cast<char*>(text.c_str()), (*list)[i].data(), nullptr);
    if (want != (found[i] != 0)) __builtin_trap();
  }
  return 0;
}
