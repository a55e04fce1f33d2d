// BinHex 4.0 decoding: generated streams with and without run-length
// encoding, odd line lengths, the marker with no data, cut streams, the
// header, and the ClamAV test file.
#include "binhexdecoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "attachment_streams.h"
#include "md5.h"
#include "scanlinereader.h"
#include "testsupport.h"

namespace {

// An empty delimiter stack, for streams that are not inside any MIME boundary.
const DelimiterStack kNone;

// Lets FilePtr close the tmpfile stream on scope exit; the C library removes a tmpfile file once
// it is closed.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Rewinds after writing so the reader starts at the first byte of text.
FilePtr TextFile(const std::string& text) {
  FILE* f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  return FilePtr(f);
}

// Lowercase hex, high nibble first: a digest byte 0xA3 becomes "a3", and the 16 bytes give 32
// characters.
std::string Md5Hex(const std::string& bytes) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
  unsigned char d[16];
  MD5Final(d, &ctx);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Everything the decoder gives for the text after its marker line.
std::string DecodeAll(const std::string& text, bool* started = nullptr) {
  // Drops everything up to the first '\n', the marker line, since the decoder is handed a reader
  // at the line after it. With no '\n', npos + 1 wraps to 0 and the whole text is kept.
  std::string body = text.substr(text.find('\n') + 1);
  FilePtr f = TextFile(body);
  int length = kScanLineEndLength;
  ScanLineReader reader(f.get(), length);
  BinHexDecoder decoder(reader, kNone);
  // Read before any GetByte, so this is what construction alone decided from the first line.
  if (started) *started = decoder.started();
  std::string out;
  // Ended must hold once kNoByte comes back, for every case including empty and cut streams.
  for (int b; (b = decoder.GetByte()) != BinHexDecoder::kNoByte;) out.push_back(static_cast<char>(b));
  EXPECT_TRUE(decoder.Ended());
  return out;
}

// Bytes with runs, literal 0x90 bytes and a run of 0x90 bytes.
std::string RunnyPayload() {
  // 600 zeros and 256 'z' each exceed one run's count of 255, so a run must be chained. Because 7
  // is odd, the 300 steps of i * 7 hit every byte value, 0x90 included.
  std::string p = "MZ";
  p += std::string(600, '\0');
  p += "\x90\x90\x90\x90";
  p += "ab";
  p += std::string(3, 'c');
  p.push_back(static_cast<char>(0x90));
  p += std::string(256, 'z');
  for (int i = 0; i < 300; ++i) p.push_back(static_cast<char>(i * 7));
  return p;
}

struct StreamCase {
  const char* what;
  std::string bytes;  // the stream as encoded
  std::string want;   // what the decoder must give
};

TEST(BinHexDecoder, GivesTheStreamBack) {
  std::string plain = hmtest::BinHexBytes("x.exe", RunnyPayload());
  std::string rle = hmtest::BinHexRunLength(plain);
  // Guards that the run-length pass really changed the stream; otherwise the "run-length encoded"
  // case would repeat the plain one.
  ASSERT_NE(rle.size(), plain.size());
  std::string chained = "q";
  // 0x90 0xFF makes 255 q in all, and 0x90 0x2E (46) makes 46 of the byte that was repeated, 45
  // more: 255 + 45 = 300.
  chained += "\x90\xFF\x90\x2E";  // 255 + 45 more: 300 q in all
  const std::vector<StreamCase> cases = {
      {"no run-length encoding in the text", hmtest::BinHexBytes("a", "hello"), hmtest::BinHexBytes("a", "hello")},
      {"run-length encoded", rle, plain},
      {"a literal 0x90", std::string("\x90\x00", 2), "\x90"},
      {"a run that continues a run", chained, std::string(300, 'q')},
      {"a run of one is the byte alone", std::string("k\x90\x01m", 4), "km"},
      {"a marker with no byte before it is dropped", std::string("\x90\x05m", 3), "m"},
      {"a marker cut by the stream's end", std::string("ab\x90", 3), "ab"},
      {"one byte (a last group of two characters)", "A", "A"},
      {"two bytes (a last group of three characters)", "AB", "AB"},
      {"empty", "", ""},
  };
  // Each case is laid out three ways: the default line length, 63 characters a line, and 5, so
  // four-character groups are split across lines.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeAll(hmtest::BinHexText(c.bytes)), c.want);
    EXPECT_EQ(DecodeAll(hmtest::BinHexText(c.bytes, 63)), c.want) << "groups carried across lines";
    EXPECT_EQ(DecodeAll(hmtest::BinHexText(c.bytes, 5)), c.want) << "five characters a line";
  }
}

// Decoding starts only when the line right after the marker begins with ':'. A blank line, other
// text or the end of input leave started false and give no bytes.
TEST(BinHexDecoder, NotStartedWithoutAColonLine) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a blank line after the marker", "(This file must be converted with BinHex 4.0)\r\n\r\n:abc:\r\n"},
      {"text after the marker", "(This file must be converted with BinHex 4.0)\r\nhello\r\n"},
      {"the marker at the end", "(This file must be converted with BinHex 4.0)\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool started = true;
    EXPECT_EQ(DecodeAll(c.text, &started), "");
    EXPECT_FALSE(started);
  }
}

TEST(BinHexDecoder, StopsAtTheDelimiterAndTheEndLine) {
  std::string text = hmtest::BinHexText(std::string(200, 'x'));
  // Cut after the marker and two data lines: no closing ":".
  size_t third = text.find('\n', text.find('\n', text.find('\n') + 1) + 1);
  text.resize(third + 1);
  for (const std::string& after : {std::string("--b1\r\nmore\r\n"), std::string(".\r\n")}) {
    std::string body = text.substr(text.find('\n') + 1) + after;
    FilePtr f = TextFile(body);
    int length = kScanLineEndLength;
    ScanLineReader reader(f.get(), length);
    DelimiterStack d{"--b1"};
    BinHexDecoder decoder(reader, d);
    size_t n = 0;
    while (decoder.GetByte() != BinHexDecoder::kNoByte) ++n;
    // 127 = 31 × 4 + 3, and 31 whole groups of three bytes each give 93. The three characters past
    // them give nothing here, unlike a closed stream's last group of three.
    EXPECT_EQ(n, 93u);  // 127 characters: 31 whole groups
    std::string line;
    // The delimiter or "." line must still be the next line the reader returns, so the decoder
    // stops without consuming it.
    reader.ReadLine(line);
    EXPECT_EQ(line, after.substr(0, after.find('\n') + 1)) << "the line after the block is left for the walk";
  }
}

// The closing ':' ends decoding, and the line after it is left unread.
TEST(BinHexDecoder, ReadsNothingAfterTheClosingColon) {
  std::string text = hmtest::BinHexText("abcdef") + "next line\r\n";
  FilePtr f = TextFile(text.substr(text.find('\n') + 1));
  int length = kScanLineEndLength;
  ScanLineReader reader(f.get(), length);
  BinHexDecoder decoder(reader, kNone);
  while (decoder.GetByte() != BinHexDecoder::kNoByte) {
  }
  std::string line;
  reader.ReadLine(line);
  EXPECT_EQ(line, "next line\r\n");
}

// Covers a short name, 63 characters (the longest name BinHex 4.0 allows) and a run-length-encoded
// header. After ReadHeader, exactly dataLength GetByte calls give the data fork.
TEST(BinHexDecoder, Header) {
  struct Case {
    const char* what;
    std::string name;
    hmtest::RunLength rle;
  };
  const std::vector<Case> cases = {
      {"short name", "clam.exe", hmtest::RunLength::Off},
      {"63 characters", std::string(63, 'n'), hmtest::RunLength::Off},
      {"run-length encoded name and lengths", "aaaaaaaa.bin", hmtest::RunLength::On},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string data = RunnyPayload();
    std::string text = hmtest::BinHexFile(c.name, data, c.rle);
    FilePtr f = TextFile(text.substr(text.find('\n') + 1));
    int length = kScanLineEndLength;
    ScanLineReader reader(f.get(), length);
    BinHexDecoder decoder(reader, kNone);
    BinHexHeader header;
    ASSERT_TRUE(decoder.ReadHeader(header));
    EXPECT_EQ(header.name, c.name);
    EXPECT_EQ(header.dataLength, data.size());
    std::string got;
    for (uint32_t i = 0; i < header.dataLength; ++i) got.push_back(static_cast<char>(decoder.GetByte()));
    EXPECT_EQ(got, data);
  }
}

TEST(BinHexDecoder, HeaderCutInsideTheName) {
  // Five bytes hold the name's length byte and four of its twelve characters, so the header ends
  // inside the name and ReadHeader must fail.
  std::string bytes = hmtest::BinHexBytes("longname.exe", "x").substr(0, 5);
  std::string text = hmtest::BinHexText(bytes);
  FilePtr f = TextFile(text.substr(text.find('\n') + 1));
  int length = kScanLineEndLength;
  ScanLineReader reader(f.get(), length);
  BinHexDecoder decoder(reader, kNone);
  BinHexHeader header;
  EXPECT_FALSE(decoder.ReadHeader(header));
}

TEST(BinHexDecoder, ClamAVTestFile) {
  HM_REQUIRE(hmtest::HaveClamTestFiles(), "clamav-testfiles");
  std::string text = hmtest::ClamTestFile("clam.exe.binhex");
  FilePtr f = TextFile(text.substr(text.find('\n') + 1));
  int length = kScanLineEndLength;
  ScanLineReader reader(f.get(), length);
  BinHexDecoder decoder(reader, kNone);
  BinHexHeader header;
  ASSERT_TRUE(decoder.ReadHeader(header));
  EXPECT_EQ(header.name, "clam.exe");
  ASSERT_EQ(header.dataLength, hmtest::kClamExeSize);
  std::string got;
  for (uint32_t i = 0; i < header.dataLength; ++i) got.push_back(static_cast<char>(decoder.GetByte()));
  // The decoded bytes are compared by digest against the known clam.exe MD5 rather than byte by
  // byte.
  EXPECT_EQ(Md5Hex(got), hmtest::kClamExeMd5);
}

TEST(BinHexDecoder, RunLengthEncodedClamExe) {
  HM_REQUIRE(hmtest::HaveClamTestFiles(), "clamav-testfiles");
  std::string exe = hmtest::ClamTestFile("clam.exe");
  // Encodes the real clam.exe with run-length encoding, so runs in a real binary are checked as
  // well as the generated payload.
  std::string text = hmtest::BinHexFile("clam.exe", exe, hmtest::RunLength::On);
  FilePtr f = TextFile(text.substr(text.find('\n') + 1));
  int length = kScanLineEndLength;
  ScanLineReader reader(f.get(), length);
  BinHexDecoder decoder(reader, kNone);
  BinHexHeader header;
  ASSERT_TRUE(decoder.ReadHeader(header));
  ASSERT_EQ(header.dataLength, hmtest::kClamExeSize);
  std::string got;
  for (uint32_t i = 0; i < header.dataLength; ++i) got.push_back(static_cast<char>(decoder.GetByte()));
  EXPECT_EQ(Md5Hex(got), hmtest::kClamExeMd5);
}

}  // namespace
