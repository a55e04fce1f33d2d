// List files as the list editor reads and sorts them: any bytes open,
// come back out with every line, and sort without changing their length.
#include <cstddef>
#include <cstdint>
#include <string>

#include "listfiles.h"

namespace {

size_t Lines(const std::string& text) {
  size_t n = 1;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string sorted = SortListText(bytes);
  if (sorted.size() != bytes.size()) __builtin_trap();
  std::string text = EditorTextFromFile(bytes);
  if (Lines(text) != Lines(bytes)) __builtin_trap();
  std::string saved = FileTextFromEditor(text, DetectLineEnd(bytes));
  if (Lines(saved) != Lines(bytes)) __builtin_trap();
  if (SortListText(saved).size() != saved.size()) __builtin_trap();
  return 0;
}
