// Base64 encoding of texts and files, line decoders (plain, bounded, with a
// carry across lines), and uudecoding of one line.
#include "mime64.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "eventlog.h"

namespace {

// Sixty-four characters, where the index is the sextet's value; EncodeGroup only indexes it with
// 6-bit values.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct DecodeTable {
  signed char value[256];
  // Built at compile time. Every byte outside the alphabet, including "=", blanks and line ends,
  // maps to -1, which Decode and MimeDecodeLineEx skip.
  constexpr DecodeTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
};
constexpr DecodeTable kDecode;

int Sextet(char c) { return kDecode.value[static_cast<unsigned char>(c)]; }

// Encodes n (1 to 3) bytes as four characters, missing bytes counting as
// zero and padded with "=".
void EncodeGroup(const unsigned char* in, size_t n, char* out) {
  // The bytes are packed into 24 bits, first byte highest. "M" (0x4D) gives 0x4D0000, which reads
  // as sextets 19 and 16 and is written "TQ==".
  unsigned v = static_cast<unsigned>(in[0]) << 16;
  if (n > 1) v |= static_cast<unsigned>(in[1]) << 8;
  if (n > 2) v |= in[2];
  out[0] = kAlphabet[(v >> 18) & 63];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = n > 2 ? kAlphabet[v & 63] : '=';
}

size_t EncodeBlock(const unsigned char* in, size_t n, char* out) {
  size_t len = 0;
  // Each step takes up to three bytes and writes four characters, so 48 bytes become 64 and 4
  // bytes become 8, the last group padded with "==".
  for (size_t i = 0; i < n; i += 3, len += 4) EncodeGroup(in + i, n - i < 3 ? n - i : 3, out + len);
  return len;
}

// Decodes the alphabet characters of in, writing at most cap bytes.
// Returns the number of bytes the whole line makes (more than cap when it
// did not fit).
size_t Decode(const char* in, char* out, size_t cap) {
  unsigned q[4];
  int have = 0;
  size_t len = 0;
  // Bytes past cap are counted but not written, so MimeDecodeLineBounded can see how many were
  // needed.
  auto put = [&](unsigned v) {
    if (len < cap) out[len] = static_cast<char>(v & 0xFF);
    ++len;
  };
  for (const char* p = in; *p; ++p) {
    int v = Sextet(*p);
    if (v < 0) continue;
    q[have++] = static_cast<unsigned>(v);
    // Four sextets carry 24 bits, split back into three bytes in the order EncodeGroup packed
    // them.
    if (have == 4) {
      put(q[0] << 2 | q[1] >> 4);
      put(q[1] << 4 | q[2] >> 2);
      put(q[2] << 6 | q[3]);
      have = 0;
    }
  }
  // Of the leftover sextets, two give one byte ("TQ" gives 19 << 2 | 16 >> 4 = 77, which is "M")
  // and three give two; one alone carries too few bits and is dropped.
  if (have >= 2) put(q[0] << 2 | q[1] >> 4);
  if (have == 3) put(q[1] << 4 | q[2] >> 2);
  return len;
}

struct FileClose {
  void operator()(FILE* f) const { fclose(f); }
};

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

bool MimeEncode(const char* path, FILE* out) {
  if (!path || !out) return false;
  std::unique_ptr<FILE, FileClose> in(fopen(path, "rbe"));
  if (!in) return false;
  unsigned char block[48];
  char line[64 + 1];
  size_t n;
  // A full block of 48 bytes makes a 64-character line plus "\n", which fills line exactly.
  while ((n = fread(block, 1, sizeof block, in.get())) > 0) {
    size_t len = EncodeBlock(block, n, line);
    line[len++] = '\n';
    if (fwrite(line, 1, len, out) != len) return false;
    // A short read means end of file or a read error; ferror below tells which.
    if (n < sizeof block) break;
  }
  return !ferror(in.get());
}

void MimeEncodeStr(const char* in, char* out, int length) {
  if (!out) return;
  // A null text encodes as empty. A length of -1 takes the text's own length, and any other
  // negative count is treated as 0.
  if (!in) length = 0;
  else if (length == -1) length = static_cast<int>(std::strlen(in));
  if (length < 0) length = 0;
  size_t len = EncodeBlock(reinterpret_cast<const unsigned char*>(in), static_cast<size_t>(length), out);
  out[len] = '\0';
}

int MimeDecodeLine(const char* in, char* out) {
  if (!out) return 0;
  // SIZE_MAX turns off the bound, so out must already be large enough.
  size_t len = in ? Decode(in, out, SIZE_MAX) : 0;
  out[len] = '\0';
  return static_cast<int>(len);
}

int MimeDecodeLineBounded(const char* in, char* out, size_t outSize) {
  if (!out || outSize == 0) return -1;
  // One byte of outSize is kept for the NUL. Decode still counts every byte, so a line that is too
  // long is caught afterwards and the partly written out is emptied.
  size_t len = in ? Decode(in, out, outSize - 1) : 0;
  if (len > outSize - 1) {
    out[0] = '\0';
    return -1;
  }
  out[len] = '\0';
  return static_cast<int>(len);
}

int MimeDecodeLineEx(const char* in, char* out, char* carry) {
  try {
    if (!out) return 0;
    std::string joined;
    // Only alphabet characters are kept, carry first, so a group split across two lines joins up
    // again.
    for (const char* p = carry; p && *p; ++p)
      if (Sextet(*p) >= 0) joined += *p;
    for (const char* p = in; p && *p; ++p)
      if (Sextet(*p) >= 0) joined += *p;
    if (carry) {
      // The joined text is cut to a multiple of four and the 0 to 3 characters beyond go back to
      // carry. Carry "TW" and line "FuTQ==" join to "TWFuTQ"; "TWFu" decodes to three bytes and
      // "TQ" is carried. Without carry, the whole text is decoded, partial group included.
      size_t keep = joined.size() & ~static_cast<size_t>(3);
      std::strcpy(carry, joined.c_str() + keep);
      joined.resize(keep);
    }
    return MimeDecodeLine(joined.c_str(), out);
  } catch (...) {
    DebugX("utilities", __LINE__);
    return 0;
  }
}

int UUDecodeLine(const char* in, char* out) {
  if (!in || !out) return 0;
  while (IsWhite(*in)) ++in;
  // Leading blanks are skipped before the "end" check, so an indented "end" line ending in CR LF
  // also counts.
  if (*in == '\0' || std::strcmp(in, "end\r\n") == 0) return 0;
  unsigned char first = static_cast<unsigned char>(*in++);
  // Count characters are 0x20 to 0x7F; anything else is no count.
  if (first < 0x21 || first >= 0x80) return 0;
  // The count character gives the number of bytes: "#" (0x23) means 3.
  size_t n = first - 0x20u;
  // A count of 64 comes from the grave accent and is taken as no data.
  if (n == 64) return 0;
  size_t made = 0;
  while (made < n) {
    unsigned c[4];
    for (int i = 0; i < 4; ++i) {
      unsigned char ch = static_cast<unsigned char>(*in);
      // Each group of four characters makes three bytes, and only the first n are kept: "#0V%T"
      // gives the 3 bytes "Cat".
      if (ch < 0x20 || ch > 0x60) return 0;  // end of text, control or out-of-range character
      c[i] = (ch - 0x20u) & 0x3F;           // the grave accent (0x40) counts as 0
      ++in;
    }
    unsigned char b[3] = {static_cast<unsigned char>(c[0] << 2 | c[1] >> 4),
                          static_cast<unsigned char>(c[1] << 4 | c[2] >> 2),
                          static_cast<unsigned char>(c[2] << 6 | c[3])};
    for (int i = 0; i < 3 && made < n; ++i) out[made++] = static_cast<char>(b[i]);
  }
  while (IsWhite(*in)) ++in;
  // Anything but blanks after the last group rejects the line, even though its bytes may already
  // be in out.
  return *in == '\0' ? static_cast<int>(n) : 0;
}
