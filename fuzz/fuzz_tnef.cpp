// The TNEF record walk on arbitrary bytes: every component it hands on
// lies inside the stream, and no length from the stream sizes a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tnefreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  FILE* sink = fopen("/dev/null", "wb");
  TnefReader::Walk(f, [&](FILE* file, uint64_t length, const std::string& title) {
    if (title.size() > TnefReader::kMaxTitle) __builtin_trap();
    off_t at = ftello(file);
    int64_t copied = CopyBounded(file, length, sink);
    if (copied < 0 || static_cast<uint64_t>(copied) > length) __builtin_trap();
    if (at < 0 || static_cast<uint64_t>(at) + static_cast<uint64_t>(copied) > size) __builtin_trap();
  });
  if (sink) fclose(sink);
  fclose(f);
  return 0;
}
