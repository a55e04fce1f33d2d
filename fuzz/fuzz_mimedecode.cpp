// The base64 and uuencode line decoders on arbitrary lines, each writing
// into an output of exactly the size its contract promises.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "mime64.h"

namespace {

// The most bytes n alphabet characters can make.
size_t MaxDecoded(size_t n) { return 3 * (n / 4) + (n % 4 == 3 ? 2 : n % 4 == 2 ? 1 : 0); }

std::unique_ptr<char[]> Copy(const char* p, size_t n) {
  std::unique_ptr<char[]> c(new char[n + 1]);
  std::memcpy(c.get(), p, n);
  c[n] = '\0';
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* in = reinterpret_cast<const char*>(data);
  size_t len = strnlen(in, size);  // the decoders see text up to a NUL
  std::unique_ptr<char[]> line = Copy(in, len);

  // Whole line.
  std::unique_ptr<char[]> whole(new char[MaxDecoded(len) + 1]);
  int n = MimeDecodeLine(line.get(), whole.get());
  if (n < 0 || static_cast<size_t>(n) > MaxDecoded(len)) __builtin_trap();

  // Bounded, into a small output whose size the input picks.
  size_t cap = len ? static_cast<unsigned char>(line[0]) % 48 : 0;
  std::unique_ptr<char[]> small(new char[cap ? cap : 1]);
  int b = MimeDecodeLineBounded(line.get(), small.get(), cap);
  if (b == -1 ? (cap > 0 && static_cast<size_t>(n) + 1 <= cap) : (b != n || std::memcmp(small.get(), whole.get(), n) != 0))
    __builtin_trap();

  // The same text as lines (split at LF) through MimeDecodeLineEx and a
  // final flush of the carry gives the same bytes.
  std::string pieces;
  std::unique_ptr<char[]> carry(new char[4]);
  carry[0] = '\0';
  for (size_t at = 0; at <= len;) {
    const char* lf = static_cast<const char*>(std::memchr(line.get() + at, '\n', len - at));
    size_t end = lf ? static_cast<size_t>(lf - line.get()) + 1 : len;
    std::unique_ptr<char[]> part = Copy(line.get() + at, end - at);
    std::unique_ptr<char[]> out(new char[MaxDecoded(end - at + 3) + 1]);
    int k = MimeDecodeLineEx(part.get(), out.get(), carry.get());
    pieces.append(out.get(), static_cast<size_t>(k));
    if (!lf) break;
    at = end;
  }
  std::unique_ptr<char[]> rest(new char[3]);
  int r = MimeDecodeLine(carry.get(), rest.get());
  pieces.append(rest.get(), static_cast<size_t>(r));
  if (pieces.size() != static_cast<size_t>(n) || std::memcmp(pieces.data(), whole.get(), n) != 0)
    __builtin_trap();

  // uudecode.
  std::unique_ptr<char[]> uu(new char[kUUDecodeMax]);
  int u = UUDecodeLine(line.get(), uu.get());
  if (u < 0 || static_cast<size_t>(u) > kUUDecodeMax) __builtin_trap();
  return 0;
}
