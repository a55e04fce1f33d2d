// Device-independent bitmaps as the image loaders build them: a 40-byte
// information header, a colour table of blue, green, red, 0 entries and
// the pixel rows (bottom row first unless the height is negative), each
// padded to 4 bytes. PixelWriter fills one in picture order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "twexport.h"

namespace tw {

// The largest picture a loader accepts: wider or taller pictures, or more
// pixels in all, are refused before anything is allocated (a 24-bit
// picture of this many pixels takes 96 MB).
inline constexpr int32_t kMaxImageSide = 32767;
inline constexpr uint64_t kMaxImagePixels = 32ull * 1024 * 1024;

struct DibHeader {
  uint32_t size = 40;
  int32_t width = 0;
  int32_t height = 0;  // negative: top row stored first
  uint16_t planes = 1;
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
};

struct RgbColour {
  uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const RgbColour&) const = default;
};

class TW_EXPORT Dib {
 public:
  // Row size in bytes of a picture row: (width * bits + 31) / 32 * 4.
  static size_t RowSize(int32_t width, unsigned bits);

  // A picture of width x height with the given depth, rounded up to 1, 4,
  // 8 or 24 bits (more than 24 gives 4); colours = 1 << bits below 24.
  // Colour table and pixels start zeroed. False (and empty) for sizes
  // outside 1..kMaxImageSide, more than kMaxImagePixels, or no memory.
  bool Allocate(int32_t width, int32_t height, unsigned bits);
  // Takes a header, colour table and bits that a reader has checked:
  // the table must hold header.clrUsed entries and the bits RowSize *
  // |height| bytes or more.
  bool Assign(const DibHeader& header, std::vector<uint8_t> colours, std::vector<uint8_t> bits);
  void Clear();

  bool Empty() const { return m_bits.empty(); }
  const DibHeader& Header() const { return m_header; }
  int32_t Width() const { return m_header.width; }
  // Rows, whatever the storage order.
  int32_t Height() const { return m_header.height < 0 ? -m_header.height : m_header.height; }
  unsigned Bits() const { return m_header.bitCount; }
  bool TopDown() const { return m_header.height < 0; }
  size_t RowBytes() const { return RowSize(m_header.width, m_header.bitCount); }
  // Entries of the colour table.
  uint32_t ColourCount() const { return static_cast<uint32_t>(m_colours.size() / 4); }

  // Sets colour i of the table; false when i is at or beyond the count.
  bool SetColour(uint32_t index, RgbColour colour);
  RgbColour Colour(uint32_t index) const;
  // The colours of the palette made for this picture: colours used, else
  // 1 << bits below 16 bits, else none; none for more than 256.
  std::vector<RgbColour> PaletteColours() const;

  // The colour of a pixel in picture coordinates (row 0 at the top). An
  // index beyond the colour table gives black.
  RgbColour PixelAt(int32_t x, int32_t y) const;
  // The raw value (index, or 0xRRGGBB at 24 bits) of a pixel.
  uint32_t ValueAt(int32_t x, int32_t y) const;

  // The packed form: header (40 bytes, little-endian), colour table, bits.
  std::vector<uint8_t> Packed() const;

  uint8_t* BitsData() { return m_bits.data(); }
  const uint8_t* BitsData() const { return m_bits.data(); }
  size_t BitsSize() const { return m_bits.size(); }
  const uint8_t* ColourData() const { return m_colours.data(); }

 private:
  DibHeader m_header;
  std::vector<uint8_t> m_colours;  // blue, green, red, 0
  std::vector<uint8_t> m_bits;
};

// Writes pixels into a Dib in picture order: top row first, left to right.
// After the last column it moves to the next picture row, after the last
// row back to the first. Bits of a shared byte that belong to other
// pixels stay as they were.
class TW_EXPORT PixelWriter {
 public:
  explicit PixelWriter(Dib& dib);
  // 1 bit: most significant bit first; 4 bits: high nibble first; 8 bits:
  // one byte; 24 bits: three bytes from the value's low byte up.
  void Write(uint32_t value);
  int32_t Column() const { return m_col; }
  int32_t Row() const { return m_row; }

 private:
  uint8_t* RowStart() const;

  uint8_t* m_bits;
  int32_t m_width;
  int32_t m_height;  // rows
  size_t m_rowSize;
  unsigned m_bitsPerPixel;
  bool m_topDown;
  unsigned m_bitPos = 0;  // bit offset of the next pixel inside its byte
  int32_t m_col = 0;
  int32_t m_row = 0;
  uint8_t* m_byte;
};

}  // namespace tw
