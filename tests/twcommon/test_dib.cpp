// Dib and PixelWriter: depth rounding, the packed form, pixel order at
// 1, 4, 8 and 24 bits, shared bytes, wrapping, the colour table and the
// palette rule.
#include <gtest/gtest.h>

#include "dib.h"

namespace {

using tw::Dib;
using tw::PixelWriter;
using tw::RgbColour;

// Each case asks Allocate for a depth and checks the depth it gets, the colour count (two to the
// power of the bits up to 8, none at 24) and the header's copies of both. For example, asking for
// 3 gives 4 bits and 16 colours, and asking for 16 gives 24 bits and no table.
TEST(Dib, DepthIsRoundedUpTo1_4_8Or24) {
  struct Case {
    unsigned asked, bits, colours;
  } cases[] = {
      {0, 1, 2}, {1, 1, 2}, {2, 4, 16}, {3, 4, 16}, {4, 4, 16}, {5, 8, 256}, {7, 8, 256},
      {8, 8, 256}, {16, 24, 0}, {24, 24, 0}, {32, 4, 16},  // more than 24 gives 4
  };
  for (const Case& c : cases) {
    Dib d;
    ASSERT_TRUE(d.Allocate(3, 2, c.asked)) << c.asked;
    EXPECT_EQ(d.Bits(), c.bits) << c.asked;
    EXPECT_EQ(d.ColourCount(), c.colours) << c.asked;
    EXPECT_EQ(d.Header().clrUsed, c.colours) << c.asked;
    // For width 3, a 1-bit row is 3 bits and pads to 4 bytes, so sizeImage is 8 for two rows. A
    // 24-bit row is 9 bytes and pads to 12, so sizeImage is 24.
    EXPECT_EQ(d.Header().sizeImage, Dib::RowSize(3, c.bits) * 2) << c.asked;
  }
}

// Sides of zero or below are refused, and so are sides that are positive but too large for the
// depth asked.
TEST(Dib, SizesBeyondTheLimitsAreRefusedBeforeAllocating) {
  Dib d;
  EXPECT_FALSE(d.Allocate(0, 5, 8));
  EXPECT_FALSE(d.Allocate(5, 0, 8));
  EXPECT_FALSE(d.Allocate(-1, 5, 8));
  EXPECT_FALSE(d.Allocate(65535, 65535, 8));
  EXPECT_FALSE(d.Allocate(tw::kMaxImageSide, tw::kMaxImageSide, 24));
  // After the five refused calls the Dib still holds nothing.
  EXPECT_TRUE(d.Empty());
}

// A row takes width times bits, rounded up to whole 32-bit words. For example, 33 pixels at 1 bit
// are 33 bits, or two words, which is 8 bytes. 9 pixels at 4 bits are 36 bits, also 8 bytes. 3
// pixels at 24 bits are 72 bits, which is 12 bytes.
TEST(Dib, RowsArePaddedToFourBytes) {
  EXPECT_EQ(Dib::RowSize(1, 1), 4u);
  EXPECT_EQ(Dib::RowSize(33, 1), 8u);
  EXPECT_EQ(Dib::RowSize(9, 4), 8u);
  EXPECT_EQ(Dib::RowSize(5, 8), 8u);
  EXPECT_EQ(Dib::RowSize(3, 24), 12u);
}

TEST(Dib, PackedFormIsHeaderTableBits) {
  Dib d;
  ASSERT_TRUE(d.Allocate(2, 2, 1));
  d.SetColour(1, RgbColour{10, 20, 30});
  std::vector<uint8_t> p = d.Packed();
  // The packed form is a 40-byte header, then 2 colours at 4 bytes each, then 2 rows at 4 bytes
  // each.
  ASSERT_EQ(p.size(), 40u + 2 * 4 + 2 * 4);
  EXPECT_EQ(p[0], 40);
  EXPECT_EQ(p[4], 2);   // width
  EXPECT_EQ(p[8], 2);   // height
  EXPECT_EQ(p[12], 1);  // planes
  EXPECT_EQ(p[14], 1);  // bits
  EXPECT_EQ(p[32], 2);  // colours used
  // Colour 1 as blue, green, red, 0.
  EXPECT_EQ(p[44], 30);
  EXPECT_EQ(p[45], 20);
  EXPECT_EQ(p[46], 10);
  EXPECT_EQ(p[47], 0);
}

// Values go left to right from the picture's top row. With 3 rows, picture row 0 is stored third,
// at offset 2 * row, and the last two values land in stored row 0. ValueAt takes x then y in
// picture order.
TEST(PixelWriter, WritesTopRowFirstIntoTheLastStoredRow) {
  Dib d;
  ASSERT_TRUE(d.Allocate(2, 3, 8));
  PixelWriter w(d);
  for (uint32_t v = 1; v <= 6; ++v) w.Write(v);
  const uint8_t* bits = d.BitsData();
  const size_t row = d.RowBytes();
  // Bottom-up storage: picture row 0 is stored last.
  EXPECT_EQ(bits[2 * row], 1);
  EXPECT_EQ(bits[2 * row + 1], 2);
  EXPECT_EQ(bits[0], 5);
  EXPECT_EQ(bits[1], 6);
  EXPECT_EQ(d.ValueAt(0, 0), 1u);
  EXPECT_EQ(d.ValueAt(1, 2), 6u);
  // After the last row it wraps to the first.
  EXPECT_EQ(w.Row(), 0);
  EXPECT_EQ(w.Column(), 0);
  w.Write(9);
  EXPECT_EQ(d.ValueAt(0, 0), 9u);
}

// At 1 bit, the first eight values 1,0,1,1,0,0,0,1 read as 10110001, which is 0xB1. The ninth
// value starts the next byte at its top bit, giving 0x80. At 24 bits, 0x112233 is stored as 33 22
// 11.
TEST(PixelWriter, PacksEachDepth) {
  struct Case {
    unsigned bits;
    std::vector<uint32_t> values;
    std::vector<uint8_t> firstBytes;
  } cases[] = {
      {1, {1, 0, 1, 1, 0, 0, 0, 1, 1}, {0xB1, 0x80}},  // most significant bit first
      {4, {0xA, 0x5, 0xF}, {0xA5, 0xF0}},               // high nibble first
      {8, {7, 200}, {7, 200}},
      {24, {0x112233, 0xAABBCC}, {0x33, 0x22, 0x11, 0xCC, 0xBB, 0xAA}},  // low byte first
  };
  for (const Case& c : cases) {
    Dib d;
    ASSERT_TRUE(d.Allocate(static_cast<int32_t>(c.values.size()), 1, c.bits));
    PixelWriter w(d);
    for (uint32_t v : c.values) w.Write(v);
    for (size_t i = 0; i < c.firstBytes.size(); ++i) EXPECT_EQ(d.BitsData()[i], c.firstBytes[i]) << c.bits << " byte " << i;
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(d.ValueAt(static_cast<int32_t>(i), 0), c.values[i]);
  }
}

TEST(PixelWriter, KeepsTheOtherBitsOfASharedByte) {
  Dib d;
  ASSERT_TRUE(d.Allocate(3, 1, 1));
  // 0x1F sets the low five bits. Writing 1, 0, 1 fills the top three bits with 101, so the byte
  // becomes 0xA0 | 0x1F = 0xBF.
  d.BitsData()[0] = 0x1F;  // bits beyond the third pixel are set
  PixelWriter w(d);
  w.Write(1);
  w.Write(0);
  w.Write(1);
  EXPECT_EQ(d.BitsData()[0], 0xBF);
}

TEST(PixelWriter, TopDownDibsStoreTheTopRowFirst) {
  tw::DibHeader h;
  h.width = 1;
  h.height = -2;
  h.bitCount = 8;
  h.clrUsed = 256;
  Dib d;
  // A negative height means rows are stored top down. A 1-pixel 8-bit row pads to 4 bytes, so two
  // rows need the 8 bytes given, and the second value lands at offset 4.
  ASSERT_TRUE(d.Assign(h, std::vector<uint8_t>(256 * 4), std::vector<uint8_t>(8)));
  PixelWriter w(d);
  w.Write(3);
  w.Write(4);
  EXPECT_EQ(d.BitsData()[0], 3);
  EXPECT_EQ(d.BitsData()[4], 4);
  EXPECT_EQ(d.ValueAt(0, 0), 3u);
}

TEST(Dib, ColourIndexAtOrBeyondTheCountIsRefused) {
  Dib d;
  // A 1-bit Dib has a 2-entry table, so index 1 is the last index accepted. The refused call
  // leaves colour 1 as it was.
  ASSERT_TRUE(d.Allocate(1, 1, 1));
  EXPECT_TRUE(d.SetColour(1, RgbColour{1, 2, 3}));
  EXPECT_FALSE(d.SetColour(2, RgbColour{1, 2, 3}));
  EXPECT_EQ(d.Colour(1), (RgbColour{1, 2, 3}));
}

TEST(Dib, PixelIndexBeyondTheTableShowsBlack) {
  tw::DibHeader h;
  h.width = 1;
  h.height = 1;
  h.bitCount = 8;
  h.clrUsed = 2;
  std::vector<uint8_t> table = {9, 9, 9, 0, 50, 60, 70, 0};
  Dib d;
  // The table holds 2 entries and the pixel's value is 200. PixelAt gives black for it and does
  // not read past the table.
  ASSERT_TRUE(d.Assign(h, table, std::vector<uint8_t>{200, 0, 0, 0}));
  EXPECT_EQ(d.PixelAt(0, 0), (RgbColour{0, 0, 0}));
}

// The palette has as many entries as the colour table: 256 for a default 8-bit Dib, none at 24
// bits, and 5 when clrUsed is 5, even though 8 bits could address 256.
TEST(Dib, PaletteRule) {
  Dib eight, full;
  ASSERT_TRUE(eight.Allocate(1, 1, 8));
  EXPECT_EQ(eight.PaletteColours().size(), 256u);
  ASSERT_TRUE(full.Allocate(1, 1, 24));
  EXPECT_TRUE(full.PaletteColours().empty());  // no table, no palette
  tw::DibHeader h;
  h.width = 1;
  h.height = 1;
  h.bitCount = 8;
  h.clrUsed = 5;
  Dib few;
  ASSERT_TRUE(few.Assign(h, std::vector<uint8_t>(5 * 4), std::vector<uint8_t>(4)));
  EXPECT_EQ(few.PaletteColours().size(), 5u);
}

}  // namespace
