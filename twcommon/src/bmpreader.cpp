// ReadBmp: the Windows and OS/2 bitmap file reader.
#include "bmpreader.h"

#include <algorithm>
#include <new>

#include "imagestream.h"

namespace tw {
namespace {

constexpr uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kOs2HeaderSize = 12;
// The colour table holds at most one entry per index of an 8-bit pixel.
constexpr uint32_t kMaxColours = 256;

// Reads the 32-bit field at offset `at` of the information header when
// the header reaches past it; 0 otherwise.
bool ReadOptional(int id, uint32_t headerSize, uint32_t at, uint32_t& out) {
  out = 0;
  if (headerSize < at + 4) return true;
  return ReadStreamU32(id, out);
}

bool Read(int id, Dib& dib) {
  uint16_t signature = 0, reserved1 = 0, reserved2 = 0;
  uint32_t fileSize = 0, bitsOffset = 0, headerSize = 0;
  if (!SeekStream(id, 0) || !ReadStreamU16(id, signature) || signature != kBmpSignature) return false;
  if (!ReadStreamU32(id, fileSize) || !ReadStreamU16(id, reserved1) || !ReadStreamU16(id, reserved2) ||
      !ReadStreamU32(id, bitsOffset) || !ReadStreamU32(id, headerSize))
    return false;
  const bool os2 = headerSize == kOs2HeaderSize;
  if (!os2 && headerSize < 16) return false;

  DibHeader h;
  uint16_t planes = 0, bits = 0;
  if (os2) {
    uint16_t w = 0, ht = 0;
    if (!ReadStreamU16(id, w) || !ReadStreamU16(id, ht)) return false;
    h.width = w;
    h.height = ht;
  } else {
    uint32_t w = 0, ht = 0;
    if (!ReadStreamU32(id, w) || !ReadStreamU32(id, ht)) return false;
    h.width = static_cast<int32_t>(w);
    h.height = static_cast<int32_t>(ht);
  }
  if (!ReadStreamU16(id, planes) || !ReadStreamU16(id, bits)) return false;
  if (planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) return false;
  h.bitCount = bits;

  uint32_t xRes = 0, yRes = 0;
  if (!os2) {
    if (!ReadOptional(id, headerSize, 16, h.compression) || !ReadOptional(id, headerSize, 20, h.sizeImage) ||
        !ReadOptional(id, headerSize, 24, xRes) || !ReadOptional(id, headerSize, 28, yRes) ||
        !ReadOptional(id, headerSize, 32, h.clrUsed) || !ReadOptional(id, headerSize, 36, h.clrImportant))
      return false;
  }
  h.xPelsPerMeter = static_cast<int32_t>(xRes);
  h.yPelsPerMeter = static_cast<int32_t>(yRes);
  h.size = 40;
  if (h.compression != 0) return false;  // run-length and bit-field forms are not read

  // The picture's size is bounded before anything is allocated; a
  // negative height (top row first) is kept as it is.
  if (h.width < 1 || h.height == 0 || h.height == INT32_MIN) return false;
  int32_t rows = h.height < 0 ? -h.height : h.height;
  if (h.width > kMaxImageSide || rows > kMaxImageSide) return false;
  if (uint64_t(h.width) * uint64_t(rows) > kMaxImagePixels) return false;

  if (h.clrUsed == 0 && bits < 16) h.clrUsed = 1u << bits;
  if (h.clrUsed > kMaxColours) return false;
  // The pixels a picture of this size needs; the file's image-size field
  // is not trusted to say more or less.
  const uint64_t needed = uint64_t(Dib::RowSize(h.width, bits)) * uint64_t(rows);
  h.sizeImage = static_cast<uint32_t>(needed);

  const uint32_t entrySize = os2 ? 3 : 4;
  if (!SeekStream(id, int64_t(kFileHeaderSize) + headerSize)) return false;
  const uint64_t tableBytes = uint64_t(h.clrUsed) * entrySize;
  if (tableBytes + needed > ImageStreamRemaining(id)) return false;

  std::vector<uint8_t> colours(size_t(h.clrUsed) * 4, 0);
  for (uint32_t i = 0; i < h.clrUsed; ++i)
    if (!ReadStreamBlock(id, &colours[size_t(i) * 4], entrySize)) return false;
  for (uint32_t i = 0; i < h.clrUsed; ++i) colours[size_t(i) * 4 + 3] = 0;

  // Bits that would start inside the headers or the colour table start
  // after the table instead.
  const uint64_t tableEnd = uint64_t(kFileHeaderSize) + headerSize + tableBytes;
  const uint64_t start = std::max<uint64_t>(bitsOffset, tableEnd);
  if (!SeekStream(id, static_cast<int64_t>(start))) return false;
  if (needed > ImageStreamRemaining(id)) return false;
  std::vector<uint8_t> pixels(static_cast<size_t>(needed));
  if (!ReadStreamBlock(id, pixels.data(), pixels.size())) return false;
  return dib.Assign(h, std::move(colours), std::move(pixels));
}

}  // namespace

bool ReadBmp(int streamId, Dib& dib) {
  dib.Clear();
  try {
    if (Read(streamId, dib)) return true;
  } catch (const std::bad_alloc&) {
  }
  dib.Clear();
  return false;
}

}  // namespace tw
