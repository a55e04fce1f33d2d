// The GIF decoder on pictures built here: every error code of the parse
// and the conversion, interlacing, local and global colour tables,
// extension blocks, LZW corner cases and cancelling between rows. Files
// from other encoders: test_images_foreign.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "gifbuilder.h"
#include "gifdecoder.h"

namespace tw {
// gtest calls this to print a GifResult in failure messages, shown as its numeric code.
void PrintTo(GifResult r, std::ostream* os) { *os << "code " << static_cast<int>(r); }
}  // namespace tw

namespace {

using hmtest::Bytes;
using hmtest::CodeWriter;
using hmtest::EncodeUniform;
using hmtest::GifBuilder;
using hmtest::Rgb;
using tw::GifBlockType;
using tw::GifResult;

// Red, green, blue and white, so index 3 is white and index 0 red.
const std::vector<Rgb> kFour = {{{255, 0, 0}}, {{0, 255, 0}}, {{0, 0, 255}}, {{255, 255, 255}}};

// An empty pump is passed unless a test gives one, so a plain parse is never asked to stop.
GifResult Parse(const Bytes& data, tw::GifList& list, const tw::GifPump& pump = {}) {
  return tw::ParseGif(data.data(), data.size(), list, pump);
}

GifResult ParseOnly(const Bytes& data) {
  tw::GifList list;
  return Parse(data, list);
}

// The list holds one entry per block: the screen, the global table as its own entry, then the
// descriptor and the image with its indices.
TEST(GifDecoder, DecodesASmallPictureWithItsGlobalTable) {
  Bytes gif = GifBuilder().Screen(3, 2, kFour).Image(3, 2, {0, 1, 2, 3, 2, 1}).Trailer().b;
  tw::GifList list;
  ASSERT_EQ(Parse(gif, list), GifResult::Ok);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].type, GifBlockType::Screen);
  EXPECT_EQ(list[0].screen.globalTableSize, 4);
  EXPECT_EQ(list[0].screen.colourResolution, 8);
  EXPECT_EQ(list[1].type, GifBlockType::ColourTable);
  EXPECT_EQ(list[2].type, GifBlockType::Descriptor);
  EXPECT_EQ(list[3].type, GifBlockType::Image);
  EXPECT_EQ(list[3].image->indices, (Bytes{0, 1, 2, 3, 2, 1}));
  tw::Dib dib;
  ASSERT_EQ(tw::GifToDib(list, 0, dib), GifResult::Ok);
  EXPECT_EQ(dib.Bits(), 4u);  // four colours: 2 bits, rounded to 4
  EXPECT_EQ(dib.PixelAt(0, 0), (tw::RgbColour{255, 0, 0}));
  // Row 1 starts at pixel 3 of the index list, {0,1,2,3,2,1}, which is 3, white.
  EXPECT_EQ(dib.PixelAt(2, 0), (tw::RgbColour{0, 0, 255}));
  EXPECT_EQ(dib.PixelAt(0, 1), (tw::RgbColour{255, 255, 255}));
}

// Fewer than six bytes is ShortHeader; the signature is checked before the version, 87a and 89a
// are read and 88a is refused.
TEST(GifDecoder, HeaderAndScreenErrors) {
  struct Case {
    const char* what;
    Bytes data;
    GifResult expected;
  } cases[] = {
      {"5-byte file", Bytes{'G', 'I', 'F', '8', '9'}, GifResult::ShortHeader},
      {"empty", Bytes{}, GifResult::ShortHeader},
      {"not GIF", GifBuilder("PNG89a").Screen(1, 1, kFour).Trailer().b, GifResult::NotGif},
      {"version 88a", GifBuilder("GIF88a").Screen(1, 1, kFour).Trailer().b, GifResult::BadVersion},
      {"87a is read", GifBuilder("GIF87a").Screen(1, 1, kFour).Image(1, 1, {0}).Trailer().b, GifResult::Ok},
      {"screen cut", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1}, GifResult::ShortScreen},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseOnly(c.data), c.expected) << c.what;
  Bytes shortTable = GifBuilder().Screen(1, 1, kFour).b;
  // The builder's bytes end with the global table here, so cutting four bytes leaves the table
  // short.
  shortTable.resize(shortTable.size() - 4);
  EXPECT_EQ(ParseOnly(shortTable), GifResult::ShortGlobalTable);
}

TEST(GifDecoder, BlockErrors) {
  GifBuilder base;
  base.Screen(2, 1, kFour);
  // Each case copies base, so all tails follow the same screen of two by one pixels with the
  // four-colour table.
  auto with = [&](const Bytes& tail) { return GifBuilder(base).Raw(tail).b; };
  using B = GifBuilder;
  const B::Bare bare;
  Bytes image = B(bare).Image(2, 1, {1, 2}).b;  // descriptor and data
  Bytes descriptorOnly = B(bare).Descriptor(2, 1).b;
  Bytes localCut = B(bare).Descriptor(2, 1, kFour).b;
  localCut.resize(localCut.size() - 2);

  CodeWriter undefinedCode;
  // With minimum code size 2 the clear code is 4 and the end code 5; after clear and 0, code 7 is
  // past the next free code and is refused as corrupt.
  undefinedCode.Put(4, 3);
  undefinedCode.Put(0, 3);
  undefinedCode.Put(7, 3);  // the next free code is 6
  CodeWriter earlyEnd;
  // The picture is two pixels wide, so clear, one index and the end code leave a pixel
  // undelivered.
  earlyEnd.Put(4, 3);
  earlyEnd.Put(0, 3);
  earlyEnd.Put(5, 3);  // end code with one pixel still expected
  Bytes withImage = image;
  // 0x3B is the trailer byte.
  withImage.push_back(0x3B);
  Bytes tooWide = descriptorOnly;
  // Bytes 5 to 8 of a descriptor are its width and height, two bytes each low byte first, so all
  // 0xFF gives 65535 by 65535.
  tooWide[5] = tooWide[6] = tooWide[7] = tooWide[8] = 0xFF;  // 65535 x 65535

  struct Case {
    const char* what;
    Bytes data;
    GifResult expected;
  } cases[] = {
      {"image then trailer", with(withImage), GifResult::Ok},
      {"no trailer", with(image), GifResult::EarlyEnd},
      {"undefined code", with(B(bare).Raw(descriptorOnly).Raw(undefinedCode.Finish(2)).Trailer().b),
       GifResult::CorruptData},
      {"end code before the last pixel", with(B(bare).Raw(descriptorOnly).Raw(earlyEnd.Finish(2)).Trailer().b),
       GifResult::EarlyEnd},
      {"minimum code size missing", with(descriptorOnly), GifResult::NoImage},
      {"extension label missing", with({0x21}), GifResult::NoExtensionLabel},
      {"descriptor cut", with({0x2C, 0, 0, 0, 0, 2}), GifResult::ShortDescriptor},
      {"local table cut", with(localCut), GifResult::ShortLocalTable},
      {"sub-block length missing", with({0x21, 0xFE}), GifResult::NoSubBlockLength},
      {"sub-block cut", with({0x21, 0xFE, 5, 'a', 'b'}), GifResult::ShortSubBlock},
      {"code size 9", with(B(bare).Raw(descriptorOnly).Raw({9, 0}).Trailer().b), GifResult::BadCodeSize},
      {"code size 1", with(B(bare).Raw(descriptorOnly).Raw({1, 0}).Trailer().b), GifResult::BadCodeSize},
      {"65535 x 65535 is not allocated", with(B(bare).Raw(tooWide).Raw({2, 0}).Trailer().b), GifResult::NoMemory},
      {"graphic control of 3 bytes", with(B(bare).Extension(0xF9, {"abc"}).Trailer().b), GifResult::ShortGraphicControl},
      {"plain text of 11 bytes", with(B(bare).Extension(0x01, {"abcdefghijk"}).Trailer().b), GifResult::ShortPlainText},
      {"application of 10 bytes", with(B(bare).Extension(0xFF, {"NETSCAPE2."}).Trailer().b), GifResult::ShortApplication},
      {"unknown label", with(B(bare).Extension(0x77, {"x"}).Trailer().b), GifResult::UnknownExtension},
      {"stray bytes are skipped", with(B(bare).Raw({0x00, 0x99}).Raw(withImage).b), GifResult::Ok},
  };
  // Per these cases the minimum code size must be 2 to 8, a graphic control block needs 4 bytes,
  // plain text 12 and application 11, and zero and other stray bytes between blocks are skipped.
  for (const Case& c : cases) EXPECT_EQ(ParseOnly(c.data), c.expected) << c.what;
}

TEST(GifDecoder, ExtensionBlocksAreListed) {
  Bytes gif = GifBuilder()
                  .Screen(1, 1, kFour)
                  .Extension(0xFE, {"hello ", "world"})
                  .Extension(0xF9, {std::string("\x0D\x05\x00\x02", 4), "ignored"})
                  .Extension(0x01, {std::string("\x01\x00\x02\x00\x03\x00\x04\x00\x05\x06\x07\x08", 12), "Hi"})
                  .Extension(0xFF, {"NETSCAPE2.0", std::string("\x01\x00\x00", 3)})
                  .Image(1, 1, {3})
                  .Trailer()
                  .b;
  tw::GifList list;
  ASSERT_EQ(Parse(gif, list), GifResult::Ok);
  // Screen, table, four extensions, descriptor and image make eight entries; the trailer gets
  // none.
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[2].type, GifBlockType::Comment);
  // A comment's sub-blocks are joined with nothing between them.
  EXPECT_EQ(list[2].comment, "hello world");
  EXPECT_EQ(list[3].type, GifBlockType::GraphicControl);
  EXPECT_EQ(list[3].control.disposal, 3);
  EXPECT_FALSE(list[3].control.userInput);
  EXPECT_TRUE(list[3].control.transparent);
  EXPECT_EQ(list[3].control.delay, 5);
  EXPECT_EQ(list[3].control.transparentIndex, 2);
  EXPECT_EQ(list[4].type, GifBlockType::PlainText);
  EXPECT_EQ(list[4].plainText->width, 3);
  EXPECT_EQ(list[4].plainText->background, 8);
  // The plain-text block's text comes from the sub-block after its 12 fixed bytes.
  EXPECT_EQ(list[4].plainText->text, "Hi");
  EXPECT_EQ(list[5].type, GifBlockType::Application);
  EXPECT_EQ(std::string(list[5].application->identifier, 8), "NETSCAPE");
  // The first eight bytes of the first sub-block form the identifier; the next sub-block is the
  // data.
  EXPECT_EQ(list[5].application->data, (Bytes{1, 0, 0}));
  // Extensions between the descriptor's predecessor and the image do not
  // hide the global table.
  tw::Dib dib;
  EXPECT_EQ(tw::GifToDib(list, 0, dib), GifResult::Ok);
  EXPECT_EQ(dib.PixelAt(0, 0), (tw::RgbColour{255, 255, 255}));
}

// An unknown label ends the parse: an End entry sits at index 2 and the image after it is never
// listed, so conversion finds none.
TEST(GifDecoder, UnknownExtensionBeforeTheImageShowsNothing) {
  Bytes gif = GifBuilder().Screen(1, 1, kFour).Extension(0x77, {"xyz"}).Image(1, 1, {1}).Trailer().b;
  tw::GifList list;
  EXPECT_EQ(Parse(gif, list), GifResult::UnknownExtension);
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[2].type, GifBlockType::End);
  tw::Dib dib;
  EXPECT_EQ(tw::GifToDib(list, 0, dib), GifResult::NoImage);
  EXPECT_TRUE(dib.Empty());
}

// Each decoded row r holds the value r, so the indices show where each row was placed: row 1 of
// the picture gets the sixth row decoded, 5.
TEST(GifDecoder, InterlacedTenRowsFillInFourPasses) {
  Bytes stream = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<Rgb> sixteen(16, Rgb{0, 0, 0});
  // Sixteen colours because the indices reach 9; the last two arguments ask for interlacing and
  // minimum code size 4.
  Bytes gif = GifBuilder().Screen(1, 10, sixteen).Image(1, 10, stream, {}, true, 4).Trailer().b;
  tw::GifList list;
  ASSERT_EQ(Parse(gif, list), GifResult::Ok);
  // Rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9.
  EXPECT_EQ(list[3].image->indices, (Bytes{0, 5, 3, 6, 2, 7, 4, 8, 1, 9}));
}

TEST(GifDecoder, LocalTableWinsOverTheGlobalOne) {
  const std::vector<Rgb> red = {{{200, 0, 0}}, {{0, 0, 0}}};
  const std::vector<Rgb> blue = {{{0, 0, 200}}, {{0, 0, 0}}};
  tw::GifList list;
  tw::Dib dib;
  ASSERT_EQ(Parse(GifBuilder().Screen(1, 1, red).Image(1, 1, {0}, blue).Trailer().b, list), GifResult::Ok);
  // The local table is listed as its own entry after the descriptor.
  EXPECT_EQ(list[3].type, GifBlockType::ColourTable);
  ASSERT_EQ(tw::GifToDib(list, 0, dib), GifResult::Ok);
  EXPECT_EQ(dib.PixelAt(0, 0), (tw::RgbColour{0, 0, 200}));
  // A two-colour table gives one bit per pixel.
  EXPECT_EQ(dib.Bits(), 1u);
  ASSERT_EQ(Parse(GifBuilder().Screen(1, 1, red).Image(1, 1, {0}).Trailer().b, list), GifResult::Ok);
  ASSERT_EQ(tw::GifToDib(list, 0, dib), GifResult::Ok);
  EXPECT_EQ(dib.PixelAt(0, 0), (tw::RgbColour{200, 0, 0}));
  // A picture with no table at all.
  ASSERT_EQ(Parse(GifBuilder().Screen(1, 1).Image(1, 1, {0}).Trailer().b, list), GifResult::Ok);
  // With no table at all, parsing succeeds and only the conversion fails.
  EXPECT_EQ(tw::GifToDib(list, 0, dib), GifResult::TableFlagNotSet);
}

TEST(GifDecoder, ConversionFindsTheImageFromTheStartIndex) {
  const std::vector<Rgb> two = {{{1, 1, 1}}, {{2, 2, 2}}};
  const std::vector<Rgb> other = {{{9, 9, 9}}, {{8, 8, 8}}};
  // List layout: screen 0, table 1, descriptor 2, image 3, descriptor 4, local table 5, image 6.
  Bytes gif = GifBuilder().Screen(1, 1, two).Image(1, 1, {1}).Image(1, 1, {0}, other).Trailer().b;
  tw::GifList list;
  ASSERT_EQ(Parse(gif, list), GifResult::Ok);
  tw::Dib dib;
  ASSERT_EQ(tw::GifToDib(list, 0, dib), GifResult::Ok);
  EXPECT_EQ(dib.PixelAt(0, 0), (tw::RgbColour{2, 2, 2}));
  // From index 4 the second image is used with its local table, whose entry 0 is (9, 9, 9).
  ASSERT_EQ(tw::GifToDib(list, 4, dib), GifResult::Ok);
  EXPECT_EQ(dib.PixelAt(0, 0), (tw::RgbColour{9, 9, 9}));
  EXPECT_EQ(tw::GifToDib(list, 99, dib), GifResult::NoImage);
}

TEST(GifDecoder, ConversionErrorsOnHandMadeLists) {
  // Hand-made entries reach conversion errors the parser never produces; a table or image entry
  // gets its object, and an image is one pixel of index 0.
  auto block = [](GifBlockType t) {
    tw::GifBlock b;
    b.type = t;
    if (t == GifBlockType::ColourTable) b.table = std::make_shared<tw::GifColourTable>();
    if (t == GifBlockType::Image) b.image = std::make_shared<tw::GifImage>();
    if (t == GifBlockType::Image) b.image->width = b.image->height = 1, b.image->indices = {0};
    return b;
  };
  tw::GifBlock screenWithTable = block(GifBlockType::Screen);
  screenWithTable.screen.globalTable = true;
  tw::GifBlock localDescriptor = block(GifBlockType::Descriptor);
  localDescriptor.descriptor.localTable = true;
  tw::GifBlock plainDescriptor = block(GifBlockType::Descriptor);
  struct Case {
    const char* what;
    tw::GifList list;
    GifResult expected;
  } cases[] = {
      {"no list", {}, GifResult::NoList},
      {"no image", {screenWithTable, block(GifBlockType::Comment)}, GifResult::NoImage},
      {"local flag not set", {screenWithTable, plainDescriptor, block(GifBlockType::ColourTable), block(GifBlockType::Image)},
       GifResult::TableFlagNotSet},
      {"local entry not a table", {screenWithTable, localDescriptor, block(GifBlockType::Comment), block(GifBlockType::Image)},
       GifResult::NotAColourTable},
      {"image without its descriptor", {screenWithTable, block(GifBlockType::Comment), block(GifBlockType::Comment), block(GifBlockType::Image)},
       GifResult::ShortDescriptor},
      {"global flag not set", {block(GifBlockType::Screen), plainDescriptor, block(GifBlockType::Image)}, GifResult::TableFlagNotSet},
      {"global entry not a table", {screenWithTable, plainDescriptor, block(GifBlockType::Image)}, GifResult::NotAColourTable},
  };
  for (const Case& c : cases) {
    tw::Dib dib;
    EXPECT_EQ(tw::GifToDib(c.list, 0, dib), c.expected) << c.what;
  }
}

TEST(GifDecoder, DepthFollowsTheTableSize) {
  struct Case {
    size_t colours;
    unsigned bits;
  } cases[] = {{2, 1}, {4, 4}, {8, 4}, {16, 4}, {32, 8}, {64, 8}, {128, 8}, {256, 8}};
  for (const Case& c : cases) {
    std::vector<Rgb> table(c.colours, Rgb{1, 2, 3});
    tw::GifList list;
    ASSERT_EQ(Parse(GifBuilder().Screen(1, 1, table).Image(1, 1, {0}, {}, false, 8).Trailer().b, list), GifResult::Ok);
    tw::Dib dib;
    ASSERT_EQ(tw::GifToDib(list, 0, dib), GifResult::Ok);
    EXPECT_EQ(dib.Bits(), c.bits) << c.colours;
    EXPECT_EQ(dib.Colour(0), (tw::RgbColour{1, 2, 3}));
  }
}

// Clear, then 1 gives "1"; 6 is the next free code, so it is the previous string plus its first
// byte, "1 1", and becomes entry 6; 7 likewise gives "1 1 1"; 1 + 2 + 3 = 6 pixels, the width of
// the picture.
TEST(GifDecoder, NotYetDefinedCodeRepeatsThePreviousStringAndItsFirstByte) {
  // clear, 1, 6 (the next free code: "1 1"), 7 ("1 1 1"), end.
  CodeWriter w;
  w.Put(4, 3);
  w.Put(1, 3);
  w.Put(6, 3);
  w.Put(7, 3);  // next free code is 7 now
  w.Put(5, 4);  // 8 entries: codes are 4 bits wide
  Bytes gif = GifBuilder().Screen(6, 1, kFour).Descriptor(6, 1).Raw(w.Finish(2)).Trailer().b;
  tw::GifList list;
  ASSERT_EQ(Parse(gif, list), GifResult::Ok);
  EXPECT_EQ(list[3].image->indices, (Bytes{1, 1, 1, 1, 1, 1}));
}

// 4 by 6 pixels all of index 3; the pump is asked once per row, and answering true on the second
// call cancels after two rows.
TEST(GifDecoder, CancellingBetweenRowsKeepsTheRowsDecoded) {
  Bytes pixels(4 * 6, 3);
  Bytes gif = GifBuilder().Screen(4, 6, kFour).Image(4, 6, pixels).Trailer().b;
  int rows = 0;
  tw::GifList list;
  EXPECT_EQ(Parse(gif, list, [&] { return ++rows == 2; }), GifResult::Cancelled);
  EXPECT_EQ(rows, 2);
  ASSERT_EQ(list.size(), 4u);
  const Bytes& got = list[3].image->indices;
  // Two rows of four decoded pixels are kept, and the 16 not reached read 0.
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), Bytes(8, 3));
  EXPECT_EQ(Bytes(got.begin() + 8, got.end()), Bytes(16, 0));
  // The cancel request of another party ends the decode the same way.
  rows = 0;
  // The request made inside the third call cancels though the pump returns false, and the pump is
  // not asked again.
  EXPECT_EQ(Parse(gif, list, [&] {
              if (++rows == 3) tw::RequestGifCancel();
              return false;
            }),
            GifResult::Cancelled);
  EXPECT_EQ(rows, 3);
  // A request made before a decode starts does not reach it.
  tw::RequestGifCancel();
  EXPECT_EQ(Parse(gif, list), GifResult::Ok);
  // The conversion stops too, and still hands out its bitmap.
  tw::Dib dib;
  rows = 0;
  // The conversion's pump cancels on its first call, yet the bitmap it started is handed out.
  EXPECT_EQ(tw::GifToDib(list, 0, dib, [&] { return ++rows == 1; }), GifResult::Cancelled);
  EXPECT_FALSE(dib.Empty());
}

TEST(GifDecoder, MoreBlocksThanTheListHoldsStops) {
  GifBuilder g;
  g.Screen(1, 1, kFour);
  // 300 comments overflow the list; it stops at kGifMaxBlocks entries with NoMemory.
  for (int i = 0; i < 300; ++i) g.Extension(0xFE, {"c"});
  g.Image(1, 1, {0}).Trailer();
  tw::GifList list;
  EXPECT_EQ(Parse(g.b, list), GifResult::NoMemory);
  EXPECT_EQ(list.size(), tw::kGifMaxBlocks);
}

TEST(GifDecoder, LongChainsAndAFullDictionaryDecode) {
  // 20 million pixels from about 14 KB: prefix chains of over 3800 steps,
  // and codes that stay 12 bits wide once the dictionary is full.
  Bytes data = EncodeUniform(7, 5000ull * 4000, 8);
  EXPECT_LT(data.size(), 20000u);
  std::vector<Rgb> table(256, Rgb{0, 0, 0});
  Bytes gif = GifBuilder().Screen(5000, 4000, table).Descriptor(5000, 4000).Raw(data).Trailer().b;
  tw::GifList list;
  ASSERT_EQ(Parse(gif, list), GifResult::Ok);
  const Bytes& got = list[3].image->indices;
  // 5000 * 4000 is 20,000,000, which fits in an int.
  EXPECT_EQ(std::count(got.begin(), got.end(), 7), 5000 * 4000);
  // A second image of that size would pass the budget of one picture:
  // refused before its buffer is made.
  Bytes two = GifBuilder().Screen(5000, 4000, table).Descriptor(5000, 4000).Raw(data).Descriptor(5000, 4000).Raw(data).Trailer().b;
  // The first image alone fits; the second is refused before its buffer is allocated.
  EXPECT_EQ(Parse(two, list), GifResult::NoMemory);
}

TEST(GifDecoder, EveryCutOfAGoodPictureStopsCleanly) {
  Bytes gif = GifBuilder().Screen(5, 5, kFour).Extension(0xFE, {"note"}).Image(5, 5, Bytes(25, 2), kFour, true).Trailer().b;
  ASSERT_EQ(ParseOnly(gif), GifResult::Ok);
  // Cuts of length 0 up to two bytes short of the whole file, each of which must fail rather than
  // report Ok.
  for (size_t n = 0; n + 1 < gif.size(); ++n) {
    Bytes cut(gif.begin(), gif.begin() + n);
    EXPECT_NE(ParseOnly(cut), GifResult::Ok) << n;
  }
}

}  // namespace
