// ReadBmp on bitmap files built here byte by byte: the OS/2 and Windows
// headers, each depth, the refused forms, the bits-offset rule and
// hostile sizes. Files from other encoders: test_images_foreign.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "bmpreader.h"
#include "imagestream.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A bitmap file: header size 12 (OS/2) or 40 (or more), the given table
// entries (blue, green, red) and rows (already padded, bottom row first).
struct BmpLayout {
  uint32_t headerSize = 40;
  int32_t width = 2, height = 2;
  uint16_t planes = 1, bits = 8;
  uint32_t compression = 0, sizeImage = 0, coloursUsed = 0;
  std::vector<std::array<uint8_t, 3>> table;
  Bytes pixels;
  int64_t bitsOffset = -1;  // -1: right after the table
};

// Builds the file in memory with the fixed 14-byte file header first, then the info header, the
// table, any padding, and the rows. Without a bitsOffset the pixels follow the table, e.g. 14 + 40
// + 256 * 4 = 1078 for an 8-bit file, or 14 + 12 + 2 * 3 = 32 for the OS/2 case.
Bytes MakeBmp(const BmpLayout& s) {
  const bool os2 = s.headerSize == 12;
  const uint32_t tableBytes = uint32_t(s.table.size()) * (os2 ? 3 : 4);
  const uint32_t offset = s.bitsOffset >= 0 ? uint32_t(s.bitsOffset) : 14 + s.headerSize + tableBytes;
  Bytes b;
  // Written little-endian, this gives bytes 0x42 then 0x4D.
  Put16(b, 0x4D42);
  Put32(b, 0);  // file size: not read
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, s.headerSize);
  if (os2) {
    // The OS/2 header holds width and height in 16 bits each, so a value above 0xFFFF loses its
    // high bits here.
    Put16(b, uint32_t(s.width));
    Put16(b, uint32_t(s.height));
  } else {
    Put32(b, uint32_t(s.width));
    Put32(b, uint32_t(s.height));
  }
  Put16(b, s.planes);
  Put16(b, s.bits);
  // The 16 bytes written so far are size, width, height, planes and bits. A header size of 14
  // therefore gets no further fields.
  if (!os2 && s.headerSize > 16) {
    Bytes rest;
    Put32(rest, s.compression);
    Put32(rest, s.sizeImage);
    Put32(rest, 2835);
    Put32(rest, 2835);
    Put32(rest, s.coloursUsed);
    Put32(rest, 0);
    // The six fields make 24 bytes, exactly what a 40-byte header needs. A 124-byte header gets 84
    // more bytes of 0xEE, and only headerSize - 16 bytes are copied.
    rest.resize(std::max<size_t>(rest.size(), s.headerSize - 16), 0xEE);  // a longer header's tail
    b.insert(b.end(), rest.begin(), rest.begin() + (s.headerSize - 16));
  }
  for (const auto& e : s.table) {
    b.insert(b.end(), e.begin(), e.end());
    if (!os2) b.push_back(0);
  }
  // Pads with 0xCC up to an offset past the table, but not by a megabyte or more. An offset inside
  // the headers, or one as large as 0x7FFFFFF0, adds nothing, so the rows sit right after the
  // table.
  if (b.size() < offset && offset < (1u << 20)) b.resize(offset, 0xCC);
  b.insert(b.end(), s.pixels.begin(), s.pixels.end());
  return b;
}

// False when the memory stream does not open as well as when ReadBmp refuses the bytes.
bool ReadFromMemory(const Bytes& file, tw::Dib& dib) {
  tw::ImageStream s(tw::OpenMemoryStream(file.data(), file.size()));
  return s && tw::ReadBmp(s.id(), dib);
}

// Entry i holds blue i, green i + 1 and red i + 2, so index 3 reads as the colour {5, 4, 3} and
// index 15 as {17, 16, 15}.
std::vector<std::array<uint8_t, 3>> Grey(int n) {
  std::vector<std::array<uint8_t, 3>> t;
  for (int i = 0; i < n; ++i) t.push_back({uint8_t(i), uint8_t(i + 1), uint8_t(i + 2)});
  return t;
}

TEST(BmpReader, ReadsEachDepthAndHeaderForm) {
  struct Case {
    const char* what;
    BmpLayout layout;
    tw::RgbColour topLeft, bottomRight;
    size_t paletteSize;
  };
  BmpLayout os2;
  os2.headerSize = 12;
  os2.bits = 1;
  os2.table = {{0, 0, 0}, {255, 128, 64}};  // blue, green, red
  // Each 1-bit row is padded to 4 bytes, and 0x80 sets only the leftmost pixel. Index 1 is the
  // entry (255, 128, 64), expected as {64, 128, 255}.
  os2.pixels = {0x80, 0, 0, 0, 0x80, 0, 0, 0};  // each row: 1 0
  BmpLayout four;
  four.bits = 4;
  four.table = Grey(16);
  // The high nibble is the left pixel: 0x0F is 0 then 15, and 0x30 is 3 then 0.
  four.pixels = {0x0F, 0, 0, 0, 0x30, 0, 0, 0};  // bottom: 0 15, top: 3 0
  BmpLayout eight;
  eight.bits = 8;
  eight.table = Grey(256);
  eight.pixels = {1, 2, 0, 0, 3, 4, 0, 0};  // bottom: 1 2, top: 3 4
  BmpLayout full;
  full.bits = 24;
  // Each row is two blue-green-red triples plus two padding bytes. The bottom row's second pixel
  // (4, 5, 6) is expected as {6, 5, 4}.
  full.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  BmpLayout longHeader = eight;
  longHeader.headerSize = 124;  // skipped to its end
  Case cases[] = {
      {"OS/2 12-byte header, 3-byte table", os2, {64, 128, 255}, {0, 0, 0}, 2},
      {"4 bits", four, {5, 4, 3}, {17, 16, 15}, 16},
      {"8 bits", eight, {5, 4, 3}, {4, 3, 2}, 256},
      {"24 bits, no palette", full, {9, 8, 7}, {6, 5, 4}, 0},
      {"124-byte header", longHeader, {5, 4, 3}, {4, 3, 2}, 256},
  };
  for (const Case& c : cases) {
    tw::Dib dib;
    ASSERT_TRUE(ReadFromMemory(MakeBmp(c.layout), dib)) << c.what;
    EXPECT_EQ(dib.Width(), 2) << c.what;
    EXPECT_EQ(dib.Height(), 2) << c.what;
    // The 12- and 124-byte headers are expected to come out as a 40-byte header as well.
    EXPECT_EQ(dib.Header().size, 40u) << c.what;
    EXPECT_EQ(dib.PixelAt(0, 0), c.topLeft) << c.what;
    EXPECT_EQ(dib.PixelAt(1, 1), c.bottomRight) << c.what;
    EXPECT_EQ(dib.PaletteColours().size(), c.paletteSize) << c.what;
  }
}

TEST(BmpReader, RefusesWhatItDoesNotRead) {
  BmpLayout good;
  good.table = Grey(256);
  // Two rows of two 8-bit pixels, each padded to 4 bytes.
  good.pixels = Bytes(8, 0);
  struct Case {
    const char* what;
    BmpLayout layout;
  };
  std::vector<Case> cases;
  // Each case is the readable layout with one change.
  auto with = [&](const char* what, auto change) {
    BmpLayout s = good;
    change(s);
    cases.push_back({what, s});
  };
  with("run-length encoded", [](BmpLayout& s) { s.compression = 1; });
  with("bit fields", [](BmpLayout& s) { s.compression = 3; });
  with("two planes", [](BmpLayout& s) { s.planes = 2; });
  with("16 bits", [](BmpLayout& s) { s.bits = 16; });
  with("32 bits", [](BmpLayout& s) { s.bits = 32; });
  with("2 bits", [](BmpLayout& s) { s.bits = 2; });
  with("header size 14", [](BmpLayout& s) { s.headerSize = 14; });
  with("zero width", [](BmpLayout& s) { s.width = 0; });
  with("negative width", [](BmpLayout& s) { s.width = -2; });
  with("zero height", [](BmpLayout& s) { s.height = 0; });
  with("65535 x 65535", [](BmpLayout& s) { s.width = 65535, s.height = 65535; });
  with("colours used beyond 256", [](BmpLayout& s) { s.coloursUsed = 0x40000000; });
  with("rows missing", [](BmpLayout& s) { s.pixels.resize(5); });
  // MakeBmp adds no padding for an offset this large, so the offset points far past the file's
  // end.
  with("bits offset past the end", [](BmpLayout& s) { s.bitsOffset = 0x7FFFFFF0; });
  for (const Case& c : cases) {
    tw::Dib dib;
    EXPECT_FALSE(ReadFromMemory(MakeBmp(c.layout), dib)) << c.what;
    // A refused read must leave the Dib empty.
    EXPECT_TRUE(dib.Empty()) << c.what;
  }
  Bytes notBmp = MakeBmp(good);
  notBmp[0] = 'P';
  tw::Dib dib;
  EXPECT_FALSE(ReadFromMemory(notBmp, dib));
  // Every cut of a good file is refused.
  Bytes whole = MakeBmp(good);
  ASSERT_TRUE(ReadFromMemory(whole, dib));
  // Every prefix, including the empty file, is read into the Dib that just held a good image.
  for (size_t n = 0; n < whole.size(); ++n) {
    Bytes cut(whole.begin(), whole.begin() + n);
    EXPECT_FALSE(ReadFromMemory(cut, dib)) << n;
  }
}

TEST(BmpReader, BitsOffsetInsideTheTableReadsFromTheTablesEnd) {
  BmpLayout s;
  s.table = Grey(256);
  s.pixels = {1, 2, 0, 0, 3, 4, 0, 0};
  s.bitsOffset = 20;  // inside the headers
  tw::Dib dib;
  ASSERT_TRUE(ReadFromMemory(MakeBmp(s), dib));
  // The rows are read from the table's end, so top-left is 3, from the second stored row, and
  // bottom-right is 2.
  EXPECT_EQ(dib.ValueAt(0, 0), 3u);
  EXPECT_EQ(dib.ValueAt(1, 1), 2u);
}

TEST(BmpReader, BitsOffsetBeyondTheTableIsFollowed) {
  BmpLayout s;
  s.bits = 24;
  s.pixels = Bytes(16, 0);
  s.pixels[8] = 0x55;
  // MakeBmp fills the ten bytes with 0xCC. Only a reader that follows the offset finds 0x55 as the
  // first byte of the top row.
  s.bitsOffset = 14 + 40 + 10;  // ten bytes of padding
  tw::Dib dib;
  ASSERT_TRUE(ReadFromMemory(MakeBmp(s), dib));
  EXPECT_EQ(dib.ValueAt(0, 0), 0x55u);
}

TEST(BmpReader, ImageSizeFieldDoesNotDecideWhatIsRead) {
  BmpLayout s;
  s.table = Grey(256);
  s.pixels = {1, 2, 0, 0, 3, 4, 0, 0};
  s.sizeImage = 0x7FFFFFFF;  // lies
  tw::Dib dib;
  ASSERT_TRUE(ReadFromMemory(MakeBmp(s), dib));
  // The header's image size is recomputed from the rows read: 2 rows of 4 bytes.
  EXPECT_EQ(dib.Header().sizeImage, 8u);
}

TEST(BmpReader, NegativeHeightIsTopRowFirst) {
  BmpLayout s;
  s.table = Grey(256);
  s.height = -2;
  s.pixels = {1, 2, 0, 0, 3, 4, 0, 0};
  tw::Dib dib;
  ASSERT_TRUE(ReadFromMemory(MakeBmp(s), dib));
  // With a negative height the first stored row (1, 2) is the top one.
  EXPECT_EQ(dib.ValueAt(0, 0), 1u);
  EXPECT_EQ(dib.ValueAt(1, 1), 4u);
}

TEST(BmpReader, ReadsFromAFileStream) {
  BmpLayout s;
  s.bits = 24;
  s.pixels = Bytes(16, 7);
  Bytes file = MakeBmp(s);
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "a.bmp", std::string(file.begin(), file.end()));
  int fd = open((dir / "a.bmp").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  tw::Dib dib;
  {
    // The stream goes out of scope before close, so it is done with the descriptor by then.
    tw::ImageStream stream(tw::OpenFileStream(fd));
    EXPECT_TRUE(tw::ReadBmp(stream.id(), dib));
  }
  close(fd);
  EXPECT_EQ(dib.ValueAt(1, 1), 0x070707u);
  // Cut short on disk: refused.
  hmtest::WriteFile(dir / "b.bmp", std::string(file.begin(), file.end() - 3));
  fd = open((dir / "b.bmp").c_str(), O_RDONLY);
  {
    tw::ImageStream stream(tw::OpenFileStream(fd));
    EXPECT_FALSE(tw::ReadBmp(stream.id(), dib));
  }
  close(fd);
}

}  // namespace
