// Hive file text: whatever a file holds, reading it, writing the entries
// and reading that again gives the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hivetext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ht = tw::hivetext;
  std::string text(reinterpret_cast<const char*>(data), size);
  uint32_t seq = 0;
  ht::Entries entries;
  if (ht::Parse(text, seq, entries) != ht::ParseResult::Ok) return 0;
  uint32_t seq2 = 0;
  ht::Entries again;
  if (ht::Parse(ht::Format(seq, entries), seq2, again) != ht::ParseResult::Ok) abort();
  if (seq2 != seq || again != entries) abort();
  return 0;
}
