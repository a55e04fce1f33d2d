// Dib: allocation, colour table, pixel access and the packed form;
// PixelWriter: filling a Dib in picture order.
#include "dib.h"

#include <cstring>
#include <new>

namespace tw {
namespace {

// Little-endian, low byte first: 0x1234 is pushed as 0x34, then 0x12, as the packed header needs.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Each row is padded to a whole number of 4-byte words. The product is taken in 64 bits so a wide
// row cannot overflow. Example: width 10 at 4 bits gives (40 + 31) / 32 * 4 = 8 bytes; width 3 at
// 24 bits gives (72 + 31) / 32 * 4 = 12.
size_t Dib::RowSize(int32_t width, unsigned bits) {
  if (width <= 0) return 0;
  return (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
}

bool Dib::Allocate(int32_t width, int32_t height, unsigned bits) {
  Clear();
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return false;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxImagePixels) return false;
  // Depths in between round up: 2 bits becomes 4 and 16 becomes 24. 0 becomes 1, and 32 falls to
  // 4.
  unsigned depth = bits <= 1 ? 1 : bits <= 4 ? 4 : bits <= 8 ? 8 : bits <= 24 ? 24 : 4;
  // Only paletted depths get a table: 8 bits gives 256 entries, 24 bits gives none.
  uint32_t colours = depth < 24 ? 1u << depth : 0;
  DibHeader h;
  h.width = width;
  h.height = height;
  h.bitCount = static_cast<uint16_t>(depth);
  // The pixel limit keeps this within 32 bits: 32 Mi pixels at 3 bytes, plus at most 3 padding
  // bytes a row, stays far below 2^32.
  h.sizeImage = static_cast<uint32_t>(RowSize(width, depth) * static_cast<size_t>(height));
  h.clrUsed = colours;
  // The header is stored only after both buffers exist, so a failed allocation leaves the Dib
  // empty with a zeroed header.
  try {
    m_colours.assign(size_t(colours) * 4, 0);
    m_bits.assign(h.sizeImage, 0);
  } catch (const std::bad_alloc&) {
    Clear();
    return false;
  }
  m_header = h;
  return true;
}

// It starts by clearing, so any refusal leaves the Dib empty. A negative height is accepted by its
// size. Bits longer than the rows need are kept as given.
bool Dib::Assign(const DibHeader& header, std::vector<uint8_t> colours, std::vector<uint8_t> bits) {
  Clear();
  int32_t rows = header.height < 0 ? -header.height : header.height;
  if (header.width < 1 || rows < 1 || header.width > kMaxImageSide || rows > kMaxImageSide) return false;
  if (header.bitCount != 1 && header.bitCount != 4 && header.bitCount != 8 && header.bitCount != 24) return false;
  if (colours.size() != size_t(header.clrUsed) * 4) return false;
  if (bits.size() < RowSize(header.width, header.bitCount) * static_cast<size_t>(rows)) return false;
  m_header = header;
  m_colours = std::move(colours);
  m_bits = std::move(bits);
  return true;
}

void Dib::Clear() {
  m_header = DibHeader{};
  m_colours.clear();
  m_bits.clear();
}

bool Dib::SetColour(uint32_t index, RgbColour colour) {
  if (index >= ColourCount()) return false;
  uint8_t* e = &m_colours[size_t(index) * 4];
  e[0] = colour.blue;
  e[1] = colour.green;
  e[2] = colour.red;
  e[3] = 0;
  return true;
}

RgbColour Dib::Colour(uint32_t index) const {
  if (index >= ColourCount()) return {};
  const uint8_t* e = &m_colours[size_t(index) * 4];
  return RgbColour{e[2], e[1], e[0]};
}

// With clrUsed 0 at 8 bits the count is 256. Colour gives black for any index the table does not
// hold.
std::vector<RgbColour> Dib::PaletteColours() const {
  uint32_t n = m_header.clrUsed;
  if (n == 0 && m_header.bitCount < 16) n = 1u << m_header.bitCount;
  if (n == 0 || n > 256) return {};
  std::vector<RgbColour> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back(Colour(i));
  return out;
}

uint32_t Dib::ValueAt(int32_t x, int32_t y) const {
  if (Empty() || x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
  // Bottom-up storage puts picture row 0 last: with height 4, y 0 reads stored row 3.
  int32_t stored = TopDown() ? y : Height() - 1 - y;
  const uint8_t* row = m_bits.data() + RowBytes() * static_cast<size_t>(stored);
  switch (m_header.bitCount) {
    // Example: x 10 reads byte 1, shifted right by 7 - 2 = 5.
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    // Even columns take the high nibble, odd columns the low one.
    case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
    case 8: return row[x];
    default: {
      // Stored as blue, green, red, so the value comes out as 0xRRGGBB.
      const uint8_t* p = row + size_t(x) * 3;
      return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
  }
}

RgbColour Dib::PixelAt(int32_t x, int32_t y) const {
  uint32_t v = ValueAt(x, y);
  if (m_header.bitCount == 24)
    return RgbColour{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return Colour(v);
}

// The header fields add up to 4 * 3 + 2 * 2 + 4 * 6 = 40 bytes, in the order of DibHeader.
std::vector<uint8_t> Dib::Packed() const {
  std::vector<uint8_t> out;
  out.reserve(40 + m_colours.size() + m_bits.size());
  Put32(out, m_header.size);
  Put32(out, static_cast<uint32_t>(m_header.width));
  Put32(out, static_cast<uint32_t>(m_header.height));
  Put16(out, m_header.planes);
  Put16(out, m_header.bitCount);
  Put32(out, m_header.compression);
  Put32(out, m_header.sizeImage);
  Put32(out, static_cast<uint32_t>(m_header.xPelsPerMeter));
  Put32(out, static_cast<uint32_t>(m_header.yPelsPerMeter));
  Put32(out, m_header.clrUsed);
  Put32(out, m_header.clrImportant);
  out.insert(out.end(), m_colours.begin(), m_colours.end());
  out.insert(out.end(), m_bits.begin(), m_bits.end());
  return out;
}

// The writer keeps a raw pointer into the Dib's pixel buffer. Clearing, allocating or assigning
// that Dib while writing leaves the pointer dangling.
PixelWriter::PixelWriter(Dib& dib)
    : m_bits(dib.BitsData()),
      m_width(dib.Width()),
      m_height(dib.Height()),
      m_rowSize(dib.RowBytes()),
      m_bitsPerPixel(dib.Bits()),
      m_topDown(dib.TopDown()) {
  m_byte = m_bits ? RowStart() : nullptr;
}

uint8_t* PixelWriter::RowStart() const {
  // The picture row maps to its stored row by the same flip ValueAt uses.
  int32_t stored = m_topDown ? m_row : m_height - 1 - m_row;
  return m_bits + m_rowSize * static_cast<size_t>(stored);
}

void PixelWriter::Write(uint32_t value) {
  if (m_byte == nullptr || m_width < 1 || m_height < 1) return;
  switch (m_bitsPerPixel) {
    case 1: {
      // m_bitPos counts from the most significant bit: at 3 the mask is 0x10.
      uint8_t mask = static_cast<uint8_t>(0x80 >> m_bitPos);
      *m_byte = static_cast<uint8_t>((*m_byte & ~mask) | ((value & 1) ? mask : 0));
      if (++m_bitPos == 8) m_bitPos = 0, ++m_byte;
      break;
    }
    case 4: {
      if (m_bitPos == 0) {
        *m_byte = static_cast<uint8_t>((*m_byte & 0x0F) | (value & 0xF) << 4);
        m_bitPos = 4;
      } else {
        *m_byte = static_cast<uint8_t>((*m_byte & 0xF0) | (value & 0xF));
        m_bitPos = 0;
        ++m_byte;
      }
      break;
    }
    case 8: *m_byte++ = static_cast<uint8_t>(value); break;
    case 24:
      *m_byte++ = static_cast<uint8_t>(value);
      *m_byte++ = static_cast<uint8_t>(value >> 8);
      *m_byte++ = static_cast<uint8_t>(value >> 16);
      break;
    // Any other depth writes nothing, and the column does not advance.
    default: return;
  }
  // At the end of a row the bit position is reset and the byte moves to the next row's start. This
  // skips the row's padding and any unused low bits of its last byte. After the last row it
  // returns to row 0.
  if (++m_col == m_width) {
    m_col = 0;
    m_bitPos = 0;
    if (++m_row == m_height) m_row = 0;
    m_byte = RowStart();
  }
}

}  // namespace tw
