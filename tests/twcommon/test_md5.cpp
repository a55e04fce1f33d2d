// MD5: the RFC 1321 test vectors, block boundaries, and a context cleared
// by MD5Final.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "md5.h"

namespace {

// Writes each byte as two lowercase digits, high nibble first: 0x9f gives "9f".
std::string Hex(const unsigned char* d, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[d[i] >> 4];
    s += kDigits[d[i] & 15];
  }
  return s;
}

std::string DigestWhole(const std::string& in) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned>(in.size()));
  unsigned char d[16];
  MD5Final(d, &ctx);
  return Hex(d, 16);
}

// Feeds the input in pieces of `piece` bytes with a shorter last piece: 10 bytes in pieces of 7 go
// in as 7 then 3. A matching digest shows that the context buffers partial blocks across calls.
std::string DigestPieces(const std::string& in, size_t piece) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  for (size_t i = 0; i < in.size(); i += piece) {
    size_t n = std::min(piece, in.size() - i);
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(in.data() + i), static_cast<unsigned>(n));
  }
  unsigned char d[16];
  MD5Final(d, &ctx);
  return Hex(d, 16);
}

struct Vector {
  std::string input;
  const char* digest;
};

// RFC 1321, appendix A.5.
const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Vectors) {
  for (const Vector& v : kRfc1321) {
    SCOPED_TRACE(v.input);
    EXPECT_EQ(DigestWhole(v.input), v.digest);
    EXPECT_EQ(DigestPieces(v.input, 1), v.digest);
    // Pieces of 7 do not divide 64, so updates straddle block edges.
    EXPECT_EQ(DigestPieces(v.input, 7), v.digest);
  }
}

TEST(Md5, BlockBoundariesSameWholeOrByteByByte) {
  // Lengths around the 56- and 64-byte edges of the padding.
  for (size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    SCOPED_TRACE(len);
    std::string in(len, '\0');
    for (size_t i = 0; i < len; ++i) in[i] = static_cast<char>(i * 31 + 7);
    EXPECT_EQ(DigestWhole(in), DigestPieces(in, 1));
  }
  // A million "a" (a widely published value).
  EXPECT_EQ(DigestPieces(std::string(1000000, 'a'), 4096), "7707d6ae4e027c70eea2a935c2296f21");
}

// MD5Final must leave every byte of the context zero, so that no state from hashing "secret" stays
// behind; a memset struct is the reference.
TEST(Md5, FinalClearsContext) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>("secret"), 6);
  unsigned char d[16];
  MD5Final(d, &ctx);
  MD5_CTX zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

}  // namespace
