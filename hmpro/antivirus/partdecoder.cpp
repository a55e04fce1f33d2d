// Body-line decoding of MIME parts for the virus scanner's workfiles.
#include "partdecoder.h"

#include <vector>

#include "mime64.h"
#include "textcase.h"

namespace {


}  // namespace

// Only the value's start is compared, so "Base64" or "base64; x" still decodes as base64, and the
// walk's default "7bit" falls to Unchanged.
PartDecoder::Encoding PartDecoder::ForTransferEncoding(std::string_view value) {
  if (tw::StartsWithNoCase(value, "base64")) return Encoding::Base64;
  if (tw::StartsWithNoCase(value, "quoted-printable")) return Encoding::QuotedPrintable;
  return Encoding::Unchanged;
}

void PartDecoder::DecodeQuotedPrintable(std::string_view line, std::string& out) {
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c != '=') {
      out.push_back(c);
      continue;
    }
    // Only "=" followed by CR LF is a soft break; "=" before a bare LF falls through to the last
    // case and keeps both characters.
    if (line.substr(i + 1, 2) == "\r\n") {
      i += 2;  // a soft line break
      continue;
    }
    // Both digits must lie inside the line: "=3D" gives "=" and "=00" gives a zero byte, which is
    // kept.
    if (i + 2 < line.size() && tw::HexDigitValue(line[i + 1]) >= 0 && tw::HexDigitValue(line[i + 2]) >= 0) {
      out.push_back(static_cast<char>(tw::HexDigitValue(line[i + 1]) << 4 | tw::HexDigitValue(line[i + 2])));
      i += 2;
      continue;
    }
    // "=" and the character after it stay as they are.
    out.push_back(c);
    if (i + 1 < line.size()) out.push_back(line[++i]);
  }
}

void PartDecoder::DecodeLine(std::string_view line, std::string& out) {
  switch (m_encoding) {
    case Encoding::Base64: {
      std::string in(line);  // NUL-ended for the decoder
      // For example, a 78-character line (76 plus CR LF) gets 82 * 3 / 4 + 8 = 69 bytes.
      std::vector<char> bytes((in.size() + 4) * 3 / 4 + 8);  // the carried characters too
      int n = MimeDecodeLineEx(in.c_str(), bytes.data(), m_carry);
      if (n > 0) out.append(bytes.data(), static_cast<size_t>(n));
      break;
    }
    case Encoding::QuotedPrintable:
      DecodeQuotedPrintable(line, out);
      break;
    case Encoding::Unchanged:
      out.append(line);
      break;
  }
}

void PartDecoder::Finish(std::string& out) {
  // The carry is emptied after it is decoded, so a second Finish appends nothing.
  if (m_encoding != Encoding::Base64 || m_carry[0] == '\0') return;
  char bytes[8] = {};
  int n = MimeDecodeLine(m_carry, bytes);
  if (n > 0) out.append(bytes, static_cast<size_t>(n));
  m_carry[0] = '\0';
}
