// Reading a message for its window and making its bytes showable.
#include "messagetext.h"

#include <vector>

namespace avwr {

namespace {

bool ValidUtf8(const std::string& s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    // Bounds for the second byte; the lead bytes below narrow them.
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) low = 0xA0;   // no overlong forms
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      // F0 needs at least 0x90 to rule out overlong four-byte forms; F4 allows at most 0x8F,
      // keeping code points within U+10FFFF.
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut short by the end of the string fails.
    if (i + len > n) return false;
    const unsigned char second = static_cast<unsigned char>(s[i + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 2; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace

bool ReadMessageText(MessageSource& source, const ListedMessage& message, std::string& bytes) {
  bytes.clear();
  if (!source.OpenRead(message)) return false;
  std::vector<char> buffer(64 * 1024);
  bool ok = true;
  for (;;) {
    int n = source.Read(buffer.data(), static_cast<int>(buffer.size()));
    // After a read error the bytes read so far are kept, and the result is false.
    if (n < 0) ok = false;
    if (n <= 0) break;
    // Example: with 10 bytes short of the limit held and 64 KiB read, only those 10 bytes are
    // added, then the notice line.
    if (bytes.size() + static_cast<size_t>(n) > kMaxShownMessage) {
      bytes.append(buffer.data(), kMaxShownMessage - bytes.size());
      bytes += "\r\n[... the rest of this message is not shown ...]\r\n";
      break;
    }
    bytes.append(buffer.data(), static_cast<size_t>(n));
  }
  // Reached after an end, an error or a cut, so every successful OpenRead is closed.
  source.CloseRead();
  return ok;
}

std::string DisplayText(const std::string& bytes) {
  std::string out;
  if (ValidUtf8(bytes)) {
    out = bytes;
  } else {
    // Room for about one byte in eight above 0x7F, each of which grows to two.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
      const unsigned char c = static_cast<unsigned char>(ch);
      if (c < 0x80) {
        out += ch;
      } else {
        // A Latin-1 byte becomes two UTF-8 bytes: 0xE9 gives C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }
  // Applied in both branches, because valid UTF-8 may hold NUL bytes too.
  for (char& c : out)
    if (c == '\0') c = ' ';
  return out;
}

size_t PieceEnd(const std::string& text, size_t from, size_t piece) {
  // When the rest fits in one piece, or from is at or past the end, the piece runs to the end.
  if (from >= text.size() || text.size() - from <= piece) return text.size();
  auto inside = [&](size_t at) { return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  // Back over continuation bytes to the start of a character; when the
  // piece holds no whole one, on to the end of the first.
  size_t end = from + piece;
  while (end > from && inside(end)) --end;
  // Example: piece 1 at the start of a three-byte character backs up to from, then moves on to
  // from+3.
  if (end == from) {
    end = from + 1;
    while (inside(end)) ++end;
  }
  return end;
}

std::string MessageWindowTitle(const ListedMessage& message) { return message.from + " " + message.subject; }

}  // namespace avwr
