// Writing GIF pictures in tests: LZW codes, image data (uncompressed, or
// of one colour compressed to the limit) and a builder of whole files.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace hmtest {

using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>;

// LZW codes packed least significant bit first, cut into sub-blocks of
// at most 255 bytes, behind the minimum code size, ended by length 0.
struct CodeWriter {
  Bytes bytes;
  uint32_t acc = 0;
  int bits = 0;
  void Put(int code, int size) {
    acc |= uint32_t(code) << bits;
    bits += size;
    while (bits >= 8) {
      bytes.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  Bytes Finish(int minSize) {
    if (bits > 0) bytes.push_back(uint8_t(acc));
    Bytes out{uint8_t(minSize)};
    for (size_t i = 0; i < bytes.size(); i += 255) {
      size_t n = std::min<size_t>(255, bytes.size() - i);
      out.push_back(uint8_t(n));
      out.insert(out.end(), bytes.begin() + i, bytes.begin() + i + n);
    }
    out.push_back(0);
    return out;
  }
};

// Image data without compression: every pixel is its own code, and a
// clear code comes before the dictionary would widen the codes.
inline Bytes EncodePixels(const Bytes& pixels, int minSize, bool endCode = true) {
  const int clear = 1 << minSize, size = minSize + 1;
  CodeWriter w;
  w.Put(clear, size);
  int sinceClear = 0;
  for (uint8_t p : pixels) {
    if (sinceClear == clear - 2) {
      w.Put(clear, size);
      sinceClear = 0;
    }
    w.Put(p, size);
    ++sinceClear;
  }
  if (endCode) w.Put(clear + 1, size);
  return w.Finish(minSize);
}

// Image data of count pixels of one colour, compressed as an LZW encoder
// does: each code one pixel longer than the one before (the first ones
// are the next free code, not yet defined) until the dictionary is full at
// 4096 entries, then the longest string again and again at 12 bits.
inline Bytes EncodeUniform(uint8_t colour, uint64_t count, int minSize) {
  const int clear = 1 << minSize;
  int size = minSize + 1, next = clear + 2;
  uint64_t prevLength = 0;
  CodeWriter w;
  auto emit = [&](int code, uint64_t length) {
    w.Put(code, size);
    if (prevLength != 0 && next < 4096) {
      ++next;
      if (next > (1 << size) - 1 && size < 12) ++size;
    }
    prevLength = length;
    count -= length;
  };
  w.Put(clear, size);
  emit(colour, 1);
  while (count > 0) {
    // Entry clear + 2 + k holds k + 2 pixels.
    uint64_t longest = uint64_t(next - 1 - clear);
    uint64_t length = std::min<uint64_t>(count, next < 4096 ? prevLength + 1 : longest);
    emit(length == 1 ? colour : int(clear + length), length);
  }
  w.Put(clear + 1, size);
  return w.Finish(minSize);
}

struct GifBuilder {
  Bytes b;
  explicit GifBuilder(const char* signature = "GIF89a") : b(signature, signature + 6) {}
  // Blocks only, to follow another builder's bytes.
  struct Bare {};
  explicit GifBuilder(Bare) {}
  // A screen with a global table of the given colours (a power of two
  // from 2 to 256), or none when empty.
  GifBuilder& Screen(uint16_t w, uint16_t h, const std::vector<Rgb>& global = {}) {
    Put16(w);
    Put16(h);
    b.push_back(global.empty() ? 0 : uint8_t(0x80 | 0x70 | SizeBits(global.size())));
    b.push_back(0);
    b.push_back(0);
    for (const Rgb& c : global) b.insert(b.end(), c.begin(), c.end());
    return *this;
  }
  GifBuilder& Image(uint16_t w, uint16_t h, const Bytes& pixels, const std::vector<Rgb>& local = {},
                    bool interlaced = false, int minSize = 2) {
    Descriptor(w, h, local, interlaced);
    Bytes data = EncodePixels(pixels, minSize);
    b.insert(b.end(), data.begin(), data.end());
    return *this;
  }
  GifBuilder& Descriptor(uint16_t w, uint16_t h, const std::vector<Rgb>& local = {}, bool interlaced = false) {
    b.push_back(0x2C);
    Put16(0);
    Put16(0);
    Put16(w);
    Put16(h);
    b.push_back(uint8_t((local.empty() ? 0 : 0x80 | SizeBits(local.size())) | (interlaced ? 0x40 : 0)));
    for (const Rgb& c : local) b.insert(b.end(), c.begin(), c.end());
    return *this;
  }
  GifBuilder& Extension(uint8_t label, const std::vector<std::string>& subBlocks) {
    b.push_back(0x21);
    b.push_back(label);
    for (const std::string& s : subBlocks) {
      b.push_back(uint8_t(s.size()));
      b.insert(b.end(), s.begin(), s.end());
    }
    b.push_back(0);
    return *this;
  }
  GifBuilder& Raw(const Bytes& bytes) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    return *this;
  }
  GifBuilder& Trailer() {
    b.push_back(0x3B);
    return *this;
  }
  void Put16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  static uint8_t SizeBits(size_t n) {
    uint8_t bits = 0;
    while ((2u << bits) < n) ++bits;
    return bits;
  }
};

}  // namespace hmtest
