// Body-line decoding of MIME parts: base64 across lines, quoted-printable
// with zero bytes, soft breaks and stray "=", unchanged lines.
#include "partdecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Encoding = PartDecoder::Encoding;

// Each case feeds its lines in order to one decoder; want is the whole output after Finish.
struct DecodeCase {
  const char* what;
  Encoding encoding;
  // Lines keep their CRLF endings: base64 output drops them, while a quoted-printable "=" before
  // them makes a soft break.
  std::vector<std::string> lines;
  std::string want;
};

TEST(PartDecoder, DecodesBodyLines) {
  // In the carried-groups case "aGVs" gives "hel" and the leftover "b" joins the next line's "G8g"
  // to give "lo ".
  const std::vector<DecodeCase> cases = {
      {"base64", Encoding::Base64, {"aGVsbG8gd29y\r\n", "bGQ=\r\n"}, "hello world"},
      {"base64 groups carried across lines", Encoding::Base64, {"aGVsb\r\n", "G8gd29ybGQ\r\n"}, "hello world"},
      {"base64 with a last unfinished group", Encoding::Base64, {"aGk\r\n"}, "hi"},
      {"quoted-printable zero byte keeps the rest of the line", Encoding::QuotedPrintable, {"a=00b=0D=0Ac\r\n"},
       std::string("a\0b\r\nc\r\n", 8)},
      {"quoted-printable soft break", Encoding::QuotedPrintable, {"abc=\r\n", "def\r\n"}, "abcdef\r\n"},
      {"quoted-printable lower-case hex", Encoding::QuotedPrintable, {"=e9=E9\r\n"}, "\xE9\xE9\r\n"},
      {"quoted-printable stray = kept with the next character", Encoding::QuotedPrintable, {"=G1 x=\r\n"}, "=G1 x"},
      {"quoted-printable = at the very end", Encoding::QuotedPrintable, {"a="}, "a="},
      {"unchanged", Encoding::Unchanged, {"line one\r\n", "two"}, "line one\r\ntwo"},
  };
  for (const auto& c : cases) {
    // Labels any failure with its case, since all cases share this loop.
    SCOPED_TRACE(c.what);
    PartDecoder decoder(c.encoding);
    std::string out;
    for (const auto& line : c.lines) decoder.DecodeLine(line, out);
    // Called after the last line in every case, so want includes anything given out only at the
    // end.
    decoder.Finish(out);
    EXPECT_EQ(out, c.want);
  }
}

TEST(PartDecoder, EncodingNames) {
  // Names match in any case and with a trailing CRLF; unknown names such as x-uuencode give
  // Unchanged.
  EXPECT_EQ(PartDecoder::ForTransferEncoding("BASE64\r\n"), Encoding::Base64);
  EXPECT_EQ(PartDecoder::ForTransferEncoding("Quoted-Printable"), Encoding::QuotedPrintable);
  EXPECT_EQ(PartDecoder::ForTransferEncoding("7bit"), Encoding::Unchanged);
  EXPECT_EQ(PartDecoder::ForTransferEncoding("x-uuencode"), Encoding::Unchanged);
}

}  // namespace
