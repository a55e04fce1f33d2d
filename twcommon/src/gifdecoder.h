// The GIF decoder (versions 87a and 89a): parsing a picture in memory into
// a list of blocks, and converting an image of that list into a Dib. Both
// steps call a pump after every row, and stop with GifResult::Cancelled
// when it asks them to or when RequestGifCancel was called meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dib.h"
#include "twexport.h"

namespace tw {

// Results of the parse and the conversion (the decoder's last error).
enum class GifResult : int {
  Ok = 0,
  ShortHeader = 1,            // header shorter than 6 bytes
  NotGif = 2,                 // signature is not "GIF"
  BadVersion = 3,             // neither "87a" nor "89a"
  ShortScreen = 4,            // screen descriptor too short
  ShortGlobalTable = 5,
  CorruptData = 6,            // undefined code, or a prefix chain over 4095 steps
  NoImage = 7,                // no image in the list; or the minimum code size is missing
  NoExtensionLabel = 8,
  ShortDescriptor = 9,        // image descriptor too short; or an image without its descriptor
  ShortLocalTable = 10,
  EarlyEnd = 11,              // data ended before the trailer, or the end code came early
  NoSubBlockLength = 12,
  ShortSubBlock = 13,
  BadCodeSize = 14,           // minimum code size outside 2 to 8
  NoMemory = 15,
  ShortGraphicControl = 16,
  ShortPlainText = 17,
  ShortApplication = 18,
  NoList = 19,
  NoColourTable = 22,
  NoDescriptor = 23,
  NoImageData = 24,
  NoStream = 31,
  NoListPlace = 33,
  NoBitmapPlace = 34,
  NotAColourTable = 35,
  TableFlagNotSet = 36,
  Cancelled = 37,
  UnknownExtension = 38,
  SubBlockTooLong = 39,
};

enum class GifBlockType : int {
  End = 0,
  Screen = 1,
  ColourTable = 2,
  Descriptor = 3,
  Image = 4,
  Comment = 5,
  GraphicControl = 6,
  PlainText = 7,
  Application = 8,
};

struct GifScreen {
  uint16_t width = 0, height = 0;
  bool globalTable = false;
  uint8_t colourResolution = 0;  // bits 4 to 6, plus 1
  bool sorted = false;
  uint16_t globalTableSize = 0;  // 2 << bits 0 to 2
  uint8_t background = 0;
  uint8_t aspect = 0;
};

struct GifColourTable {
  uint16_t count = 0;  // entries filled
  uint8_t red[256] = {}, green[256] = {}, blue[256] = {};
};

struct GifDescriptor {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  bool localTable = false;
  bool interlaced = false;
  bool sorted = false;
  uint16_t localTableSize = 0;  // 1 << (bits 0 to 2, plus 1)
};

struct GifImage {
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> indices;  // width * height, top row first
};

struct GifGraphicControl {
  uint8_t disposal = 0;  // (packed >> 2) & 7
  bool userInput = false;
  bool transparent = false;
  uint16_t delay = 0;
  uint8_t transparentIndex = 0;
};

struct GifPlainText {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  uint8_t cellWidth = 0, cellHeight = 0, foreground = 0, background = 0;
  std::string text;
};

struct GifApplication {
  char identifier[8] = {};
  uint8_t authentication[3] = {};
  std::vector<uint8_t> data;  // the data sub-blocks joined
};

// One entry of the block list; only the member of its type is set.
struct GifBlock {
  GifBlockType type = GifBlockType::End;
  GifScreen screen;
  std::shared_ptr<GifColourTable> table;
  GifDescriptor descriptor;
  std::shared_ptr<GifImage> image;
  std::string comment;
  GifGraphicControl control;
  std::shared_ptr<GifPlainText> plainText;
  std::shared_ptr<GifApplication> application;
};

// The parsed picture: entry 0 the screen, entry 1 the global table when
// the screen has one, each image as descriptor [local table] image. At
// most kGifMaxBlocks entries; an entry of type End (an unrecognised
// extension) ends the list for every walk.
inline constexpr size_t kGifMaxBlocks = 256;
using GifList = std::vector<GifBlock>;

// Called after every row; true cancels.
using GifPump = std::function<bool()>;

// Parses size bytes at data through a memory stream. The list holds what
// was parsed, also when the result is not Ok.
TW_EXPORT GifResult ParseGif(const uint8_t* data, size_t size, GifList& list, const GifPump& pump = {});
// Converts the first image at or after index start into a Dib with the
// image's colour table (local, else global).
TW_EXPORT GifResult GifToDib(const GifList& list, size_t start, Dib& dib, const GifPump& pump = {});

// Asks the running decode (any thread's) to stop after its current row
// with GifResult::Cancelled. A decode clears the request when it starts.
TW_EXPORT void RequestGifCancel();

}  // namespace tw
