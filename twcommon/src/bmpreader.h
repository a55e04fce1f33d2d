// Reading a Windows or OS/2 bitmap file (".bmp") into a Dib.
#pragma once

#include "dib.h"
#include "twexport.h"

namespace tw {

// Reads a bitmap file from a stream (imagestream.h): an OS/2 (12-byte)
// or Windows (16 bytes or more) information header, 1, 4, 8 or 24 bits a
// pixel, uncompressed. False, with dib empty, for anything else, for a
// short read or failed seek, and for sizes beyond the Dib limits or the
// stream's length.
TW_EXPORT bool ReadBmp(int streamId, Dib& dib);

}  // namespace tw
