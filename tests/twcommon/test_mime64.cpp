// Base64 encoding and decoding (whole texts, split and bounded lines,
// files) and uudecoding of one line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mime64.h"
#include "testsupport.h"

namespace {

std::string EncodeStr(const std::string& in) {
  std::vector<char> out(4 * ((in.size() + 2) / 3) + 1, '#');
  MimeEncodeStr(in.data(), out.data(), static_cast<int>(in.size()));
  return out.data();
}

std::string DecodeLine(const std::string& in) {
  std::vector<char> out(in.size() + 4, '#');
  int n = MimeDecodeLine(in.c_str(), out.data());
  EXPECT_EQ(out[n], '\0');
  return std::string(out.data(), n);
}

struct Pair {
  const char* plain;
  const char* encoded;
};

// RFC 4648, section 10.
const Pair kRfc4648[] = {
    {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Mime64, Rfc4648Vectors) {
  for (const Pair& p : kRfc4648) {
    SCOPED_TRACE(p.plain);
    EXPECT_EQ(EncodeStr(p.plain), p.encoded);
    EXPECT_EQ(DecodeLine(p.encoded), p.plain);
  }
}

TEST(Mime64, EncodeStrWholeTextAndGroupSizes) {
  char out[16];
  MimeEncodeStr("foobar", out, -1);
  EXPECT_STREQ(out, "Zm9vYmFy");
  EXPECT_EQ(EncodeStr(std::string("\x01\x02\x03", 3)).size(), 4u);
  std::string four = EncodeStr("abcd");
  EXPECT_EQ(four.size(), 8u);
  EXPECT_EQ(four.substr(6), "==");
  // Bytes above 0x7F and NULs are data like any other.
  std::string bin("\x00\xff\x80\x7f", 4);
  EXPECT_EQ(DecodeLine(EncodeStr(bin)), bin);
}

struct DecodeCase {
  const char* line;
  std::string bytes;
};

const DecodeCase kDecodeCases[] = {
    {"QQ==", "A"},
    {"QUI=", "AB"},
    {"QUJD", "ABC"},
    {"QUJDRA", "ABCD"},         // no padding at all
    {"Q", ""},                  // a lone sextet gives nothing
    {"QU JD\r\n", "ABC"},       // blanks and line ends are skipped
    {"Q*U!J.D", "ABC"},         // so is any other junk, wherever it stands
    {"QQ==QUI=", std::string("A\x04\x14", 3)},  // "=" is junk too: the groups run on
    {"====", ""},
    {"", ""},
    {"\xc3\xa9\xff", ""},      // bytes above 0x7F are not in the alphabet
};

TEST(Mime64, DecodeLineTable) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DecodeLine(c.line), c.bytes);
  }
}

TEST(Mime64, DecodeLineExOverSplitLinesGivesWholeText) {
  std::string plain;
  for (int i = 0; i < 200; ++i) plain += static_cast<char>(i * 7);
  std::string encoded = EncodeStr(plain);
  for (size_t width : {1u, 3u, 5u, 7u, 76u}) {
    SCOPED_TRACE(width);
    char carry[8] = "";
    std::string decoded;
    std::vector<char> out(width + 16);
    for (size_t i = 0; i < encoded.size(); i += width) {
      std::string line = encoded.substr(i, width) + "\r\n";
      int n = MimeDecodeLineEx(line.c_str(), out.data(), carry);
      decoded.append(out.data(), n);
      EXPECT_LT(strlen(carry), 4u);
    }
    int n = MimeDecodeLine(carry, out.data());
    decoded.append(out.data(), n);
    EXPECT_EQ(decoded, plain);
  }
}

TEST(Mime64, DecodeLineExLongLineAndJunkCarry) {
  std::string plain(3000, 'x');
  std::string encoded = EncodeStr(plain) + "Q";  // one sextet left over
  std::vector<char> out(plain.size() + 8);
  char carry[8] = "";
  EXPECT_EQ(MimeDecodeLineEx(encoded.c_str(), out.data(), carry), 3000);
  EXPECT_STREQ(carry, "Q");
  char junk[8] = "!Q=";  // junk in the carry is dropped
  EXPECT_EQ(MimeDecodeLineEx("UJD", out.data(), junk), 3);
  EXPECT_EQ(std::string(out.data(), 3), "ABC");
  EXPECT_STREQ(junk, "");
}

TEST(Mime64, BoundedDecodeRefusesWhatDoesNotFit) {
  char out[4];
  EXPECT_EQ(MimeDecodeLineBounded("QUJD", out, sizeof out), 3);  // 3 bytes + NUL
  EXPECT_STREQ(out, "ABC");
  EXPECT_EQ(MimeDecodeLineBounded("QUJDRA==", out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(MimeDecodeLineBounded("QQ==", out, 0), -1);
  // Exactly at the edge: a heap buffer of outSize bytes, so a write past it
  // would show under the sanitizers.
  for (size_t size = 1; size < 12; ++size) {
    std::vector<char> buf(size);
    int n = MimeDecodeLineBounded("Zm9vYmFyYg==", buf.data(), size);
    EXPECT_EQ(n, size >= 8 ? 7 : -1) << size;
  }
}

TEST(Mime64, EncodeFileOf49Bytes) {
  hmtest::TempDir dir;
  std::string in;
  for (int i = 0; i < 49; ++i) in += static_cast<char>(i);
  hmtest::WriteFile(dir / "in.bin", in);
  FILE* out = fopen((dir / "out.txt").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(MimeEncode((dir / "in.bin").c_str(), out));
  fclose(out);
  std::vector<std::string> lines = hmtest::ReadLines(dir / "out.txt");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 64u);
  EXPECT_EQ(lines[1], "MA==");
  EXPECT_EQ(DecodeLine(lines[0] + lines[1]), in);
}

TEST(Mime64, EncodeFileFailures) {
  hmtest::TempDir dir;
  FILE* out = fopen((dir / "out.txt").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(MimeEncode((dir / "missing").c_str(), out));
  fclose(out);
  // An empty file writes nothing and succeeds.
  hmtest::WriteFile(dir / "empty", "");
  out = fopen((dir / "out2.txt").c_str(), "wb");
  EXPECT_TRUE(MimeEncode((dir / "empty").c_str(), out));
  fclose(out);
  EXPECT_EQ(hmtest::ReadFile(dir / "out2.txt"), "");
  // A write that fails is not reported as success.
  hmtest::WriteFile(dir / "in", std::string(100, 'z'));
  FILE* full = fopen("/dev/full", "wb");
  if (full) {
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_FALSE(MimeEncode((dir / "in").c_str(), full));
    fclose(full);
  }
}

// A uuencoded line of 45 bytes: count character "M", 60 data characters.
std::string UULine45() {
  std::string line = "M";
  for (int i = 0; i < 60; ++i) line += static_cast<char>(0x21 + (i * 13) % 0x3F);
  return line;
}

struct UUCase {
  std::string line;
  int result;
};

TEST(Mime64, UUDecodeTable) {
  const UUCase cases[] = {
      {UULine45() + "\r\n", 45},
      {"  " + UULine45() + " \t\r\n", 45},
      {UULine45() + "x\r\n", 0},            // a stray letter after the last group
      {UULine45().substr(0, 50) + "\r\n", 0},  // line cut short
      {"end\r\n", 0},
      {"end", 0},
      {"", 0},
      {" \r\n", 0},
      {"`\r\n", 0},                         // count 64
      {"#0V%T\r\n", 3},                     // "Cat"
      {"#0V%T", 3},
      {"#```` \r\n", 3},                    // grave accents count as 0
      {"#0Va%T\r\n", 0},                    // a character above 0x60 in the data
      {"#0V%\x01\r\n", 0},                  // a control character in the data
      {"\xff\x41\x41\x41\x41", 0},          // no count character
  };
  for (const UUCase& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<char> out(kUUDecodeMax);
    EXPECT_EQ(UUDecodeLine(c.line.c_str(), out.data()), c.result);
  }
  char out[kUUDecodeMax];
  ASSERT_EQ(UUDecodeLine("#0V%T\r\n", out), 3);
  EXPECT_EQ(std::string(out, 3), "Cat");
  ASSERT_EQ(UUDecodeLine("#````", out), 3);
  EXPECT_EQ(std::string(out, 3), std::string(3, '\0'));
}

TEST(Mime64, UUDecodeLargestCountStaysInBounds) {
  // Count character 0x7F asks for 95 bytes: 32 groups of 4 characters.
  std::string line = "\x7f" + std::string(128, '!');
  std::vector<char> out(kUUDecodeMax);
  EXPECT_EQ(UUDecodeLine(line.c_str(), out.data()), 95);
}

}  // namespace
