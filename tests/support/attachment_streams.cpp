// BinHex and TNEF stream builders and the ClamAV test-file helpers.
#include "attachment_streams.h"

#include <sys/stat.h>

#include <algorithm>

#include "storedform.h"
#include "testsupport.h"

namespace hmtest {

namespace {

// Maps each 6-bit value from BinHexText to one character of the encoded text.
constexpr std::string_view kBinHexAlphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// Appends the low `bytes` bytes of v, most significant first; v=0x0102 with bytes=2 gives 01 02.
// BinHex fields use this order.
void PutBe(std::string& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// Appends bytes least significant first, as ZIP and TNEF fields are laid out; v=0x0102 with
// bytes=2 gives 02 01.
void PutLe(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

}  // namespace

// CRC-16 with polynomial 0x1021, starting from zero and taking bits most significant first;
// BinHexBytes writes one after each part. Empty input gives 0.
uint16_t CrcXmodem(std::string_view bytes) {
  uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? static_cast<uint16_t>(crc << 1 ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

namespace {

// Reflected CRC-32 as ZIP stores it: start from all ones, shift right through the reversed
// polynomial, and invert the result.
uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

}  // namespace

// Builds a one-entry ZIP with the data stored uncompressed, so both size fields are data.size().
// The local header offset is 0 because the entry comes first.
std::string StoredZip(std::string_view name, std::string_view data) {
  const uint32_t crc = Crc32(data);
  const auto size = static_cast<uint32_t>(data.size());
  const auto nameLength = static_cast<uint32_t>(name.size());
  std::string out;
  // Local file header.
  PutLe(out, 0x04034b50, 4);
  PutLe(out, 10, 2);  // version needed
  PutLe(out, 0, 2);   // flags
  PutLe(out, 0, 2);   // method: stored
  PutLe(out, 0, 4);   // time, date
  PutLe(out, crc, 4);
  PutLe(out, size, 4);
  PutLe(out, size, 4);
  PutLe(out, nameLength, 2);
  PutLe(out, 0, 2);
  out.append(name);
  out.append(data);
  // The central directory starts where the local entry ends; the end record needs this offset.
  const auto central = static_cast<uint32_t>(out.size());
  // Central directory entry.
  PutLe(out, 0x02014b50, 4);
  PutLe(out, 20, 2);  // made by
  PutLe(out, 10, 2);  // needed
  PutLe(out, 0, 2);
  PutLe(out, 0, 2);
  PutLe(out, 0, 4);
  PutLe(out, crc, 4);
  PutLe(out, size, 4);
  PutLe(out, size, 4);
  PutLe(out, nameLength, 2);
  PutLe(out, 0, 2);  // extra
  PutLe(out, 0, 2);  // comment
  PutLe(out, 0, 2);  // disk
  PutLe(out, 0, 2);  // internal attributes
  PutLe(out, 0, 4);  // external attributes
  PutLe(out, 0, 4);  // local header offset
  out.append(name);
  // The central entry's fixed fields plus the name.
  const auto centralSize = static_cast<uint32_t>(out.size()) - central;
  // End of central directory.
  PutLe(out, 0x06054b50, 4);
  PutLe(out, 0, 2);
  PutLe(out, 0, 2);
  // One entry on this disk and one in total.
  PutLe(out, 1, 2);
  PutLe(out, 1, 2);
  PutLe(out, centralSize, 4);
  PutLe(out, central, 4);
  PutLe(out, 0, 2);
  return out;
}

// Wraps the data in `levels` archives; levels of 1 or less gives a single archive. With levels=3
// the outer archive holds level2.zip, which holds level1.zip, which holds name.
std::string NestedZips(std::string_view name, std::string_view data, int levels) {
  std::string bytes = StoredZip(name, data);
  for (int level = 2; level <= levels; ++level) bytes = StoredZip("level" + std::to_string(level - 1) + ".zip", bytes);
  return bytes;
}

// The header is the name length as one byte (so a name over 255 bytes wraps), the name, a zero
// byte, eight bytes of text, two zero bytes and both fork lengths big-endian. Each of the header,
// data and resource fork is followed by its own CRC.
std::string BinHexBytes(std::string_view name, std::string_view data, std::string_view rsrc) {
  std::string header;
  header.push_back(static_cast<char>(name.size()));
  header.append(name);
  header.push_back('\0');
  header.append("APPLTEST");
  PutBe(header, 0, 2);
  PutBe(header, static_cast<uint32_t>(data.size()), 4);
  PutBe(header, static_cast<uint32_t>(rsrc.size()), 4);
  std::string out = header;
  PutBe(out, CrcXmodem(header), 2);
  out.append(data);
  PutBe(out, CrcXmodem(data), 2);
  out.append(rsrc);
  PutBe(out, CrcXmodem(rsrc), 2);
  return out;
}

// 0x90 marks a run, so a literal 0x90 is written as 90 00 and is never folded into a run. With
// runs On, three or more equal bytes become the byte, 90 and the count, capped at 255. "AAAAB"
// gives 'A' 90 04 'B'. With Off, other bytes are copied one by one.
std::string BinHexRunLength(std::string_view bytes, RunLength runs) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t run = 1;
    while (i + run < bytes.size() && static_cast<unsigned char>(bytes[i + run]) == c && run < 255) ++run;
    if (c == 0x90) {
      out.push_back(static_cast<char>(0x90));
      out.push_back('\0');
      i += 1;
    } else if (run >= 3 && runs == RunLength::On) {
      out.push_back(static_cast<char>(c));
      out.push_back(static_cast<char>(0x90));
      out.push_back(static_cast<char>(run));
      i += run;
    } else {
      out.push_back(static_cast<char>(c));
      i += 1;
    }
  }
  return out;
}

// Each 3 bytes become 4 characters, and a short tail of n bytes becomes n+1, with no padding. The
// colon-wrapped run is cut into lines of lineLength after the fixed first line. For example, 4
// bytes give 6 characters between the colons.
std::string BinHexText(std::string_view bytes, size_t lineLength) {
  std::string chars = ":";
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // The shift picks the k-th 6-bit group from the top of the 24-bit value.
    for (size_t k = 0; k < n + 1; ++k) chars.push_back(kBinHexAlphabet[v >> (18 - 6 * k) & 0x3F]);
  }
  chars.push_back(':');
  std::string out = "(This file must be converted with BinHex 4.0)\r\n";
  for (size_t i = 0; i < chars.size(); i += lineLength) {
    out.append(chars, i, lineLength);
    out.append("\r\n");
  }
  return out;
}

// The CRCs are computed over the raw bytes, so they must be added before run-length and text
// encoding.
std::string BinHexFile(std::string_view name, std::string_view data, RunLength rle) {
  std::string bytes = BinHexBytes(name, data);
  return BinHexText(BinHexRunLength(bytes, rle));
}

// Base64 with '=' padding and 76 characters per line, each line ending in a bare newline; 1 byte
// gives 2 characters then "==".
std::string Base64Lines(std::string_view data) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string chars;
  for (size_t i = 0; i < data.size(); i += 3) {
    size_t n = std::min<size_t>(3, data.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(data[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) chars.push_back(k <= n ? abc[v >> (18 - 6 * k) & 0x3F] : '=');
  }
  std::string out;
  for (size_t i = 0; i < chars.size(); i += 76) out += chars.substr(i, 76) + "\n";
  return out;
}

// Each line starts with its byte count encoded, then 4 characters for every 3 bytes, with zero
// written as a backquote; 45 bytes make a 60-character line. The lone backquote line before "end"
// is the zero-length line.
std::string UuencodeBlock(std::string_view name, std::string_view data) {
  auto enc = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 0x20); };
  std::string out = "begin 644 " + std::string(name) + "\n";
  for (size_t i = 0; i < data.size(); i += 45) {
    size_t n = std::min<size_t>(45, data.size() - i);
    out.push_back(enc(static_cast<unsigned>(n)));
    for (size_t k = 0; k < n; k += 3) {
      uint32_t v = 0;
      for (size_t j = 0; j < 3; ++j) v = v << 8 | (k + j < n ? static_cast<unsigned char>(data[i + k + j]) : 0u);
      for (int j = 0; j < 4; ++j) out.push_back(enc(v >> (18 - 6 * j) & 0x3F));
    }
    out += "\n";
  }
  out += "`\nend\n";
  return out;
}

// Every stream starts with the signature, a two-byte key and two level-1 records, so later calls
// only append.
TnefBuilder::TnefBuilder() {
  PutLe(m_bytes, 0x223E9F78, 4);
  PutLe(m_bytes, 0x0001, 2);
  std::string version;
  PutLe(version, 0x00010000, 4);
  Record(1, 0x00089006, version);
  // The explicit length of 24 keeps the trailing zero byte in the value.
  Record(1, 0x00078008, std::string_view("IPM.Microsoft Mail.Note\0", 24));
}

// Each record is the level byte, the id and length little-endian, the value, then the byte sum
// kept to 16 bits. The length is written as given even if it differs from the value's size; Record
// passes the true size.
TnefBuilder& TnefBuilder::RecordWithLength(uint8_t level, uint32_t id, uint32_t length, std::string_view value) {
  m_bytes.push_back(static_cast<char>(level));
  PutLe(m_bytes, id, 4);
  PutLe(m_bytes, length, 4);
  m_bytes.append(value);
  uint32_t sum = 0;
  for (unsigned char b : value) sum += b;
  PutLe(m_bytes, sum & 0xFFFF, 2);
  return *this;
}

TnefBuilder& TnefBuilder::Record(uint8_t level, uint32_t id, std::string_view value) {
  return RecordWithLength(level, id, static_cast<uint32_t>(value.size()), value);
}

// Appends level-2 records: 14 zero bytes, then the zero-ended title and the data in the order
// asked.
TnefBuilder& TnefBuilder::Attachment(std::string_view title, std::string_view data, TitleOrder order) {
  Record(2, 0x00069002, std::string(14, '\0'));
  std::string t(title);
  t.push_back('\0');
  if (order == TitleOrder::BeforeData) {
    Record(2, 0x00018010, t);
    Record(2, 0x0006800F, data);
  } else {
    Record(2, 0x0006800F, data);
    Record(2, 0x00018010, t);
  }
  return *this;
}

// True only if clam.exe can be found under kClamTestFiles, so a test can check this before using
// the ClamAV files.
bool HaveClamTestFiles() {
  struct stat st {};
  return stat((std::string(kClamTestFiles) + "/clam.exe").c_str(), &st) == 0;
}

// Returns an empty string when stat fails, so a caller cannot tell an absent file from an empty
// one.
std::string ClamTestFile(const std::string& name) {
  std::string path = std::string(kClamTestFiles) + "/" + name;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return ReadFile(path);
}

// Drops a leading "From " line, or the whole text if it has no newline, before converting to the
// stored form.
std::string ClamMailAsStored(const std::string& name) {
  std::string text = ClamTestFile(name);
  if (text.rfind("From ", 0) == 0) {
    size_t eol = text.find('\n');
    text.erase(0, eol == std::string::npos ? text.size() : eol + 1);
  }
  return tw::ToStoredForm(text);
}

}  // namespace hmtest
