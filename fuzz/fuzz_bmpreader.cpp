// ReadBmp on arbitrary bytes, from memory and from a file; a picture it
// accepts is walked pixel by pixel.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bmpreader.h"
#include "imagestream.h"

namespace {

void Walk(const tw::Dib& dib) {
  if (dib.Empty()) return;
  if (dib.Width() < 1 || dib.Height() < 1 || dib.BitsSize() < dib.RowBytes() * size_t(dib.Height())) __builtin_trap();
  if (uint64_t(dib.Width()) * uint64_t(dib.Height()) > (1u << 20)) return;  // keeps each run short
  uint32_t sum = 0;
  for (int32_t y = 0; y < dib.Height(); ++y)
    for (int32_t x = 0; x < dib.Width(); ++x) sum += dib.PixelAt(x, y).red;
  sum += static_cast<uint32_t>(dib.PaletteColours().size());
  (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exactly sized copy, so any read past the end shows.
  std::vector<uint8_t> copy(data, data + size);
  tw::Dib dib;
  {
    tw::ImageStream stream(tw::OpenMemoryStream(copy.data(), copy.size()));
    if (tw::ReadBmp(stream.id(), dib)) Walk(dib);
  }
  // The same through a file stream.
  if (FILE* f = tmpfile()) {
    fwrite(data, 1, size, f);
    fflush(f);
    tw::ImageStream stream(tw::OpenFileStream(fileno(f)));
    tw::Dib fromFile;
    if (tw::ReadBmp(stream.id(), fromFile)) Walk(fromFile);
    if (fromFile.Empty() != dib.Empty()) __builtin_trap();
    fclose(f);
  }
  return 0;
}
