// The BinHex 4.0 decoder on arbitrary message text: header, data fork and
// the rest of the stream read the way the scanner reads them; the line
// after the block must be where the walk goes on.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "binhexdecoder.h"
#include "scanlinereader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  {
    int lineEndLength = kScanLineEndLength;
    ScanLineReader reader(f, lineEndLength);
    DelimiterStack delimiters{"--outer", "--inner"};
    BinHexDecoder decoder(reader, delimiters);
    BinHexHeader header;
    if (decoder.started() && decoder.ReadHeader(header)) {
      for (uint32_t i = 0; i < header.dataLength; ++i) {
        if (decoder.GetByte() == BinHexDecoder::kNoByte) break;
      }
    }
    while (decoder.GetByte() != BinHexDecoder::kNoByte) {
    }
    if (!decoder.Ended()) __builtin_trap();
    if (lineEndLength < 0 || lineEndLength > kScanLineEndLength) __builtin_trap();
  }
  fclose(f);
  return 0;
}
