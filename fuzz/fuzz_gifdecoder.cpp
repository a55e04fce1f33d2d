// The GIF parser and the conversion of each of its images to a Dib, on
// arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gifdecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exactly sized copy, so any read past the end shows.
  std::vector<uint8_t> copy(data, data + size);
  tw::GifList list;
  int rows = 0;
  // Every seventh input is cancelled after a few rows.
  const bool cancel = size % 7 == 0;
  tw::ParseGif(copy.data(), copy.size(), list, [&] { return cancel && ++rows > 3; });
  if (list.size() > tw::kGifMaxBlocks) __builtin_trap();
  // Conversion from the start and from just after each image, as a
  // caller may start anywhere; pixels are walked in pictures of a
  // modest size only, to keep each run short.
  for (size_t start = 0; start <= list.size(); ++start) {
    if (start > 0 && list[start - 1].type != tw::GifBlockType::Image) continue;
    tw::Dib dib;
    tw::GifResult r = tw::GifToDib(list, start, dib);
    if (r == tw::GifResult::Ok) {
      if (dib.Empty()) __builtin_trap();
      if (uint64_t(dib.Width()) * uint64_t(dib.Height()) > (1u << 20)) continue;
      uint32_t sum = 0;
      for (int32_t y = 0; y < dib.Height(); ++y)
        for (int32_t x = 0; x < dib.Width(); ++x) sum += dib.PixelAt(x, y).green;
      (void)sum;
    }
  }
  return 0;
}
