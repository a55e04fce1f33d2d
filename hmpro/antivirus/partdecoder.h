// Decoding of a MIME part's body lines for its workfile: base64 (groups
// carried across lines), quoted-printable (every decoded byte kept, zero
// bytes too) or the lines as they are.
#pragma once

#include <string>
#include <string_view>

class PartDecoder {
 public:
  enum class Encoding { Base64, QuotedPrintable, Unchanged };

  // The decoding for a Content-Transfer-Encoding value: base64 and
  // quoted-printable by their names' beginnings (any case), anything else
  // unchanged.
  static Encoding ForTransferEncoding(std::string_view value);

  explicit PartDecoder(Encoding encoding) : m_encoding(encoding) {}

  Encoding encoding() const { return m_encoding; }

  // The bytes of one body line (unstuffed, line end included), appended
  // to out.
  void DecodeLine(std::string_view line, std::string& out);
  // The bytes still held at the end of the body (base64 characters of an
  // unfinished group), appended to out.
  void Finish(std::string& out);

  // One quoted-printable line: "=" CR LF dropped, "=" and two hex digits
  // (either case) the byte, any other "=" kept with the character after
  // it.
  static void DecodeQuotedPrintable(std::string_view line, std::string& out);

 private:
  Encoding m_encoding;
  char m_carry[4] = {0, 0, 0, 0};  // base64 characters of an unfinished group
};
