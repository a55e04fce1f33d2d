// The GIF decoder: block parser, LZW image decoder with interlacing, and
// the conversion of an image to a Dib.
#include "gifdecoder.h"

#include <atomic>
#include <cstring>
#include <new>

#include "imagestream.h"

namespace tw {
namespace {

// Cancel request shared by every parse and conversion in the process: RequestGifCancel sets it,
// ParseGif and GifToDib clear it when they start, and Cancelled consumes it.
std::atomic<bool> gCancelRequested{false};

// LZW codes are at most 12 bits wide.
constexpr int kMaxCodeBits = 12;
constexpr int kDictSize = 1 << kMaxCodeBits;
// The longest prefix chain a 4096-entry dictionary can hold.
constexpr int kMaxChainSteps = kDictSize - 1;
// Lies outside every code value and marks entries not yet defined, so the chain walk in NextPixel
// rejects a code that leads to one.
constexpr uint16_t kNoPrefix = 4098;

// GIF block introducers and extension labels.
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kPlainTextLabel = 0x01;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;

// Asks the caller's pump, if any, and then takes the shared request with exchange, so one request
// answers one check and is gone. DecodeImage and GifToDib check once per row.
bool Cancelled(const GifPump& pump) {
  bool cancel = pump && pump();
  if (gCancelRequested.exchange(false)) cancel = true;
  return cancel;
}

// One parse: the stream, the last error, the sub-block buffer and the
// LZW state belong to this object, so decodes never share them.
class GifParser {
 public:
  // Holds references to the list and the pump; both belong to ParseGif's caller and live through
  // the whole parse.
  GifParser(int stream, GifList& list, const GifPump& pump) : m_id(stream), m_list(list), m_pump(pump) {}

  GifResult Parse();

 private:
  // Caps the list at kGifMaxBlocks; every caller turns false into NoMemory. Parse reserves that
  // capacity, so push_back does not reallocate during a parse.
  bool Add(GifBlock block);
  // Reads count RGB triples; on a short read nothing is listed and shortCode names which table,
  // global or local, was cut.
  GifResult ReadTable(uint16_t count, GifResult shortCode);
  // One sub-block into m_buf (m_len bytes); m_len 0 ends the sequence.
  GifResult ReadSubBlock();
  GifResult SkipSubBlocks();
  GifResult JoinSubBlocks(std::vector<uint8_t>& out);
  GifResult Extension();
  GifResult Image();

  // LZW.
  GifResult DecodeImage(GifImage& image, bool interlaced);
  void ResetDictionary();
  GifResult NextCode(int& code);
  GifResult NextPixel(uint8_t& out);

  int m_id;
  GifList& m_list;
  const GifPump& m_pump;
  GifResult m_lastError = GifResult::Ok;
  uint64_t m_pixelsHeld = 0;  // pixels of the images listed so far

  uint8_t m_buf[256] = {};
  size_t m_len = 0;

  uint16_t m_prefix[kDictSize] = {};
  uint8_t m_suffix[kDictSize] = {};
  uint8_t m_stack[kDictSize + 1] = {};
  int m_stackTop = 0;
  int m_minSize = 0, m_codeSize = 0, m_clear = 0, m_end = 0, m_next = 0, m_prev = -1;
  uint32_t m_acc = 0;
  int m_accBits = 0;
  size_t m_blockPos = 0;  // read position inside m_buf
  bool m_blocksEnded = false;
};

bool GifParser::Add(GifBlock block) {
  if (m_list.size() >= kGifMaxBlocks) return false;
  m_list.push_back(std::move(block));
  return true;
}

GifResult GifParser::ReadTable(uint16_t count, GifResult shortCode) {
  auto table = std::make_shared<GifColourTable>();
  table->count = count;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t rgb[3];
    if (!ReadStreamBlock(m_id, rgb, 3)) return shortCode;
    table->red[i] = rgb[0];
    table->green[i] = rgb[1];
    table->blue[i] = rgb[2];
  }
  GifBlock b;
  b.type = GifBlockType::ColourTable;
  b.table = std::move(table);
  return Add(std::move(b)) ? GifResult::Ok : GifResult::NoMemory;
}

// m_buf's 256 bytes hold the largest sub-block, 255 bytes; after a failed read m_len keeps its
// previous value.
GifResult GifParser::ReadSubBlock() {
  uint8_t len = 0;
  if (!ReadStreamByte(m_id, len)) return GifResult::NoSubBlockLength;
  if (!ReadStreamBlock(m_id, m_buf, len)) return GifResult::ShortSubBlock;
  m_len = len;
  return GifResult::Ok;
}

GifResult GifParser::SkipSubBlocks() {
  do {
    if (GifResult r = ReadSubBlock(); r != GifResult::Ok) return r;
  } while (m_len != 0);
  return GifResult::Ok;
}

// Appends to out without clearing it, and consumes the zero-length terminator.
GifResult GifParser::JoinSubBlocks(std::vector<uint8_t>& out) {
  for (;;) {
    if (GifResult r = ReadSubBlock(); r != GifResult::Ok) return r;
    if (m_len == 0) return GifResult::Ok;
    out.insert(out.end(), m_buf, m_buf + m_len);
  }
}

GifResult GifParser::Extension() {
  uint8_t label = 0;
  if (!ReadStreamByte(m_id, label)) return GifResult::NoExtensionLabel;
  GifBlock b;
  GifResult r = GifResult::Ok;
  switch (label) {
    // First sub-block of at least 12 bytes: position and size as little-endian 16-bit values, cell
    // size and two colours; the text comes from the sub-blocks after it.
    case kPlainTextLabel: {
      if ((r = ReadSubBlock()) != GifResult::Ok) return r;
      if (m_len < 12) return GifResult::ShortPlainText;
      auto t = std::make_shared<GifPlainText>();
      t->left = uint16_t(m_buf[0] | m_buf[1] << 8);
      t->top = uint16_t(m_buf[2] | m_buf[3] << 8);
      t->width = uint16_t(m_buf[4] | m_buf[5] << 8);
      t->height = uint16_t(m_buf[6] | m_buf[7] << 8);
      t->cellWidth = m_buf[8];
      t->cellHeight = m_buf[9];
      t->foreground = m_buf[10];
      t->background = m_buf[11];
      std::vector<uint8_t> text;
      if ((r = JoinSubBlocks(text)) != GifResult::Ok) return r;
      t->text.assign(text.begin(), text.end());
      b.type = GifBlockType::PlainText;
      b.plainText = std::move(t);
      break;
    }
    case kGraphicControlLabel: {
      if ((r = ReadSubBlock()) != GifResult::Ok) return r;
      if (m_len < 4) return GifResult::ShortGraphicControl;
      b.type = GifBlockType::GraphicControl;
      // Packed byte: bits 2-4 disposal, bit 1 user input, bit 0 transparency; 0x09 gives disposal
      // 2 with transparency on.
      b.control.disposal = (m_buf[0] >> 2) & 7;
      b.control.userInput = (m_buf[0] & 2) != 0;
      b.control.transparent = (m_buf[0] & 1) != 0;
      b.control.delay = uint16_t(m_buf[1] | m_buf[2] << 8);
      b.control.transparentIndex = m_buf[3];
      // Anything after the four fixed bytes, and the terminator, is skipped.
      if ((r = SkipSubBlocks()) != GifResult::Ok) return r;
      break;
    }
    case kCommentLabel: {
      std::vector<uint8_t> text;
      if ((r = JoinSubBlocks(text)) != GifResult::Ok) return r;
      b.type = GifBlockType::Comment;
      b.comment.assign(text.begin(), text.end());
      break;
    }
    case kApplicationLabel: {
      if ((r = ReadSubBlock()) != GifResult::Ok) return r;
      if (m_len < 11) return GifResult::ShortApplication;
      auto a = std::make_shared<GifApplication>();
      // Bytes of the first sub-block past these 11 are dropped; the data comes from the following
      // sub-blocks.
      std::memcpy(a->identifier, m_buf, 8);
      std::memcpy(a->authentication, m_buf + 8, 3);
      if ((r = JoinSubBlocks(a->data)) != GifResult::Ok) return r;
      b.type = GifBlockType::Application;
      b.application = std::move(a);
      break;
    }
    default:
      // Recorded, skipped, and marked by an entry that ends the list.
      m_lastError = GifResult::UnknownExtension;
      if ((r = SkipSubBlocks()) != GifResult::Ok) return r;
      b.type = GifBlockType::End;
      break;
  }
  return Add(std::move(b)) ? GifResult::Ok : GifResult::NoMemory;
}

GifResult GifParser::Image() {
  uint8_t d[9];
  if (!ReadStreamBlock(m_id, d, sizeof d)) return GifResult::ShortDescriptor;
  GifBlock desc;
  desc.type = GifBlockType::Descriptor;
  GifDescriptor& g = desc.descriptor;
  g.left = uint16_t(d[0] | d[1] << 8);
  g.top = uint16_t(d[2] | d[3] << 8);
  g.width = uint16_t(d[4] | d[5] << 8);
  g.height = uint16_t(d[6] | d[7] << 8);
  g.localTable = (d[8] & 0x80) != 0;
  g.interlaced = (d[8] & 0x40) != 0;
  g.sorted = (d[8] & 0x20) != 0;
  // Low three bits n give 2^(n+1) entries: 0 gives 2, 7 gives 256.
  g.localTableSize = uint16_t(1u << ((d[8] & 7) + 1));
  // Listed before the table and the image, so the list reads Descriptor, optional ColourTable,
  // Image, the order GifToDib looks back through.
  if (!Add(desc)) return GifResult::NoMemory;
  if (g.localTable)
    if (GifResult r = ReadTable(g.localTableSize, GifResult::ShortLocalTable); r != GifResult::Ok) return r;

  // The image's size is bounded before its buffer is made, and so are
  // the images of one picture together: a few kilobytes of LZW codes can
  // fill the largest image, so many of them would take gigabytes.
  const uint64_t pixels = uint64_t(g.width) * g.height;
  // A subtraction, so no sum can overflow; m_pixelsHeld stays within kMaxImagePixels because it
  // grows only after passing this check.
  if (pixels > kMaxImagePixels - m_pixelsHeld) return GifResult::NoMemory;
  m_pixelsHeld += pixels;
  auto image = std::make_shared<GifImage>();
  image->width = g.width;
  image->height = g.height;
  // Zero-filled, so rows a failed decode never reaches stay index 0; a zero width or height leaves
  // nothing to decode.
  image->indices.assign(size_t(g.width) * g.height, 0);
  GifBlock img;
  img.type = GifBlockType::Image;
  img.image = image;
  // Listed before decoding, so after a decode error the list still holds the partly filled image.
  if (!Add(img)) return GifResult::NoMemory;
  return DecodeImage(*image, g.interlaced);
}

// Minimum size 8 gives clear 256, end 257, first free code 258 and width 9. m_prev -1 makes the
// next code define no entry.
void GifParser::ResetDictionary() {
  m_codeSize = m_minSize + 1;
  m_next = m_clear + 2;
  m_prev = -1;
  for (uint16_t& p : m_prefix) p = kNoPrefix;
}

// Least significant bits first: each byte goes above the bits held and the low m_codeSize bits
// form the code. At most 11 bits are held when a byte is added, so the accumulator never holds
// more than 19.
GifResult GifParser::NextCode(int& code) {
  while (m_accBits < m_codeSize) {
    // Codes cross sub-block boundaries; m_len is 0 when an image starts, so the first call reads
    // its first sub-block.
    if (m_blockPos == m_len) {
      if (m_blocksEnded) return GifResult::EarlyEnd;
      if (GifResult r = ReadSubBlock(); r != GifResult::Ok) return r;
      m_blockPos = 0;
      if (m_len == 0) {
        // The terminator is read; the flag stops later calls from reading past it and tells
        // DecodeImage nothing is left to skip.
        m_blocksEnded = true;
        return GifResult::EarlyEnd;
      }
    }
    m_acc |= uint32_t(m_buf[m_blockPos++]) << m_accBits;
    m_accBits += 8;
  }
  code = static_cast<int>(m_acc & ((1u << m_codeSize) - 1));
  m_acc >>= m_codeSize;
  m_accBits -= m_codeSize;
  return GifResult::Ok;
}

GifResult GifParser::NextPixel(uint8_t& out) {
  // A code's string waits on m_stack and is handed out one pixel a call; a new code is read only
  // when the stack is empty.
  while (m_stackTop == 0) {
    int code = 0;
    if (GifResult r = NextCode(code); r != GifResult::Ok) return r;
    if (code == m_clear) {
      ResetDictionary();
      continue;
    }
    // Only asked for while pixels are still expected: an end code here
    // comes before the last pixel.
    if (code == m_end) return GifResult::EarlyEnd;
    // The string of the code, pushed last byte first so that pixels pop
    // from the top. The next free code (not yet defined) is the previous
    // string followed by its own first byte.
    int walk = code;
    const bool notYetDefined = code >= m_next;
    if (notYetDefined) {
      // A code past the defined ones is accepted only when it is exactly the next free code and a
      // previous code exists; its string is the previous one plus that one's first byte, so "ab"
      // gives "aba".
      if (code != m_next || m_prev < 0 || m_next >= kDictSize) return GifResult::CorruptData;
      walk = m_prev;
    }
    const int base = m_stackTop;
    if (notYetDefined) m_stack[m_stackTop++] = 0;  // its last byte, set below
    int steps = 0;
    // Codes from m_clear up are entries walked back through their prefixes to a root byte below
    // m_clear; the step count and stack bound turn a cycle or an overlong chain into CorruptData.
    while (walk >= m_clear) {
      if (++steps > kMaxChainSteps || m_prefix[walk] == kNoPrefix || m_stackTop >= kDictSize)
        return GifResult::CorruptData;
      m_stack[m_stackTop++] = m_suffix[walk];
      walk = m_prefix[walk];
    }
    const uint8_t first = static_cast<uint8_t>(walk);
    m_stack[m_stackTop++] = first;
    // The slot reserved at base gets the first byte, known only once the walk reaches the root.
    if (notYetDefined) m_stack[base] = first;
    // Each code after the first defines the previous string plus this string's first byte; at 4096
    // entries nothing more is defined until a clear code.
    if (m_prev >= 0 && m_next < kDictSize) {
      m_prefix[m_next] = static_cast<uint16_t>(m_prev);
      m_suffix[m_next] = first;
      ++m_next;
      // Width 9 becomes 10 when m_next reaches 512, and no width goes past 12.
      if (m_next > (1 << m_codeSize) - 1 && m_codeSize < kMaxCodeBits) ++m_codeSize;
    }
    m_prev = code;
  }
  out = m_stack[--m_stackTop];
  return GifResult::Ok;
}

// One parser decodes every image of the picture, so the LZW and bit-reader state is reset here for
// each.
GifResult GifParser::DecodeImage(GifImage& image, bool interlaced) {
  uint8_t minSize = 0;
  if (!ReadStreamByte(m_id, minSize)) return GifResult::NoImage;
  if (minSize < 2 || minSize > 8) return GifResult::BadCodeSize;
  m_minSize = minSize;
  m_clear = 1 << minSize;
  m_end = m_clear + 1;
  ResetDictionary();
  m_acc = 0;
  m_accBits = 0;
  m_len = 0;
  m_blockPos = 0;
  m_blocksEnded = false;
  m_stackTop = 0;

  const int width = image.width, height = image.height;
  // Passes of an interlaced image: first row and step.
  static constexpr int kPassStart[4] = {0, 4, 2, 1};
  static constexpr int kPassStep[4] = {8, 8, 4, 2};
  int pass = 0, row = 0;
  for (int done = 0; done < height; ++done) {
    if (interlaced) {
      // Skips to the next pass whose first row lies inside the image; done counts height rows, so
      // the passes together write each row once.
      while (pass < 4 && row >= height) {
        ++pass;
        row = pass < 4 ? kPassStart[pass] : height;
      }
    }
    uint8_t* out = image.indices.data() + size_t(row) * width;
    for (int x = 0; x < width; ++x)
      if (GifResult r = NextPixel(out[x]); r != GifResult::Ok) return r;
    row += interlaced ? kPassStep[pass] : 1;
    // Rows already decoded stay in the image when this cancels.
    if (Cancelled(m_pump)) return GifResult::Cancelled;
  }
  // The rest of the data, the end code among it, up to its terminator.
  if (m_blocksEnded) return GifResult::Ok;
  // The end code and terminator are still unread when the last pixel came out of a string;
  // skipping them leaves the stream at the next block.
  return SkipSubBlocks();
}

GifResult GifParser::Parse() {
  uint8_t head[6];
  if (!ReadStreamBlock(m_id, head, sizeof head)) return GifResult::ShortHeader;
  // "GIF" followed by version 87a or 89a.
  if (std::memcmp(head, "GIF", 3) != 0) return GifResult::NotGif;
  if (std::memcmp(head + 3, "87a", 3) != 0 && std::memcmp(head + 3, "89a", 3) != 0) return GifResult::BadVersion;
  uint8_t s[7];
  if (!ReadStreamBlock(m_id, s, sizeof s)) return GifResult::ShortScreen;
  GifBlock screen;
  screen.type = GifBlockType::Screen;
  GifScreen& sc = screen.screen;
  sc.width = uint16_t(s[0] | s[1] << 8);
  sc.height = uint16_t(s[2] | s[3] << 8);
  sc.globalTable = (s[4] & 0x80) != 0;
  // Packed byte: bit 7 global table, bits 4-6 colour resolution less one, bit 3 sorted, low bits n
  // giving 2 << n entries.
  sc.colourResolution = uint8_t(((s[4] >> 4) & 7) + 1);
  sc.sorted = (s[4] & 8) != 0;
  sc.globalTableSize = uint16_t(2u << (s[4] & 7));
  sc.background = s[5];
  sc.aspect = s[6];
  m_list.reserve(kGifMaxBlocks);
  // The screen goes first in the list and a global table second, the positions GifToDib reads.
  Add(screen);
  if (sc.globalTable)
    if (GifResult r = ReadTable(sc.globalTableSize, GifResult::ShortGlobalTable); r != GifResult::Ok) return r;

  m_lastError = GifResult::Ok;
  for (;;) {
    uint8_t introducer = 0;
    // A stream that stops before the trailer gives EarlyEnd, with the blocks read so far left in
    // the list.
    if (!ReadStreamByte(m_id, introducer)) return GifResult::EarlyEnd;
    // Ok, or UnknownExtension when an unknown extension was skipped; nothing after the trailer is
    // read.
    if (introducer == kTrailer) return m_lastError;
    if (introducer == kExtensionIntroducer) {
      if (GifResult r = Extension(); r != GifResult::Ok) return r;
    } else if (introducer == kImageSeparator) {
      // A failed image ends the parse: what follows would be read from
      // inside its data.
      if (GifResult r = Image(); r != GifResult::Ok) return r;
    }
    // Any other byte is skipped.
  }
}

// Smallest depth from 1 to 8 whose 2^depth covers the colours: 2 gives 1, 3 gives 2, 16 gives 4,
// 256 gives 8.
unsigned DepthFor(unsigned colours) {
  unsigned depth = 1;
  while (depth < 8 && (1u << depth) < colours) ++depth;
  return depth;
}

}  // namespace

GifResult ParseGif(const uint8_t* data, size_t size, GifList& list, const GifPump& pump) {
  // A cancel requested before this call is dropped here.
  list.clear();
  gCancelRequested.store(false);
  static const uint8_t kNothing = 0;
  // Null with size 0 goes to the memory stream as an empty block; only null with bytes expected is
  // NoStream.
  if (data == nullptr && size == 0) data = &kNothing;  // an empty block
  if (data == nullptr) return GifResult::NoStream;
  ImageStream stream(OpenMemoryStream(data, size));
  if (!stream) return GifResult::NoStream;
  try {
    // The parser's dictionary, stack and sub-block buffer take about 16 KB, so it lives on the
    // heap. A bad_alloc from it, the tables, the images or the list becomes NoMemory, with the
    // blocks added so far kept.
    auto parser = std::make_unique<GifParser>(stream.id(), list, pump);
    return parser->Parse();
  } catch (const std::bad_alloc&) {
    return GifResult::NoMemory;
  }
}

GifResult GifToDib(const GifList& list, size_t start, Dib& dib, const GifPump& pump) {
  // Cleared first, so every error return leaves dib empty.
  dib.Clear();
  if (list.empty() || list[0].type != GifBlockType::Screen) return GifResult::NoList;
  size_t i = start;
  // Searches from start for the next image; passing the index just after one image finds the one
  // after it. An End entry on the way gives NoImage.
  while (i < list.size() && list[i].type != GifBlockType::Image) {
    if (list[i].type == GifBlockType::End) return GifResult::NoImage;
    ++i;
  }
  if (i >= list.size()) return GifResult::NoImage;

  const GifColourTable* table = nullptr;
  // An image with a local table sits two after its descriptor with the table between them; the
  // flag must be set and that entry must be a table.
  if (i >= 2 && list[i - 2].type == GifBlockType::Descriptor) {
    if (!list[i - 2].descriptor.localTable) return GifResult::TableFlagNotSet;
    if (list[i - 1].type != GifBlockType::ColourTable) return GifResult::NotAColourTable;
    table = list[i - 1].table.get();
  } else {
    // Otherwise the image follows its descriptor directly and the global table that Parse listed
    // second is used.
    if (i < 1 || list[i - 1].type != GifBlockType::Descriptor) return GifResult::ShortDescriptor;
    if (!list[0].screen.globalTable) return GifResult::TableFlagNotSet;
    if (list.size() < 2 || list[1].type != GifBlockType::ColourTable) return GifResult::NotAColourTable;
    table = list[1].table.get();
  }
  if (table == nullptr) return GifResult::NoColourTable;
  const GifImage* image = list[i].image.get();
  if (image == nullptr) return GifResult::NoImageData;

  // A 16-entry table gives a 4-bit Dib.
  if (!dib.Allocate(image->width, image->height, DepthFor(table->count))) return GifResult::NoMemory;
  gCancelRequested.store(false);
  GifResult result = GifResult::Ok;
  PixelWriter writer(dib);
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* row = image->indices.data() + size_t(y) * image->width;
    for (int x = 0; x < image->width; ++x) writer.Write(row[x]);
    // On cancel the rows written so far stay, and the palette is still set below.
    if (Cancelled(pump)) {
      result = GifResult::Cancelled;
      break;
    }
  }
  // Only when the table has no more entries than the Dib's palette; otherwise the palette stays as
  // Allocate left it.
  if (table->count <= dib.ColourCount())
    for (uint32_t c = 0; c < table->count; ++c)
      dib.SetColour(c, RgbColour{table->red[c], table->green[c], table->blue[c]});
  return result;
}

// The next check in any running decode or conversion returns Cancelled and clears it.
void RequestGifCancel() { gCancelRequested.store(true); }

}  // namespace tw
