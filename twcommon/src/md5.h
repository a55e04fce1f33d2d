// The MD5 message digest (RFC 1321): MD5Init, MD5Update as often as
// needed, then MD5Final, which writes the 16 digest bytes in the order of
// the standard and clears the context.
#pragma once

#include <cstdint>

#include "twexport.h"

struct MD5_CTX {
  uint32_t state[4];
  uint32_t count[2];  // bits, low word first
  unsigned char buffer[64];
};

TW_EXTERN_C void MD5Init(MD5_CTX* context);
TW_EXTERN_C void MD5Update(MD5_CTX* context, const unsigned char* data, unsigned int length);
TW_EXTERN_C void MD5Final(unsigned char digest[16], MD5_CTX* context);
