// BinHex 4.0 decoding: the 64-character alphabet, groups of four
// characters into three bytes, groups carried across lines, and the
// run-length encoding "c 0x90 n" (c n times in all; "0x90 0x00" is 0x90).
#include "binhexdecoder.h"

#include "scanlinereader.h"

namespace {

constexpr std::string_view kAlphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
constexpr uint8_t kBad = 0xFF;
constexpr uint8_t kRunMarker = 0x90;

}  // namespace

BinHexDecoder::BinHexDecoder(ScanLineReader& reader, const DelimiterStack& delimiters)
    : m_reader(reader), m_delimiters(delimiters) {
  if (m_reader.ReadBlockLine(m_line, m_delimiters) <= 0) {
    m_started = false;
    m_ended = true;
    return;
  }
  size_t at = m_line.find_first_not_of(" \t");
  if (at == std::string::npos || m_line[at] != ':') {
    m_started = false;
    m_ended = true;
    return;
  }
  DecodeLine(std::string_view(m_line).substr(at + 1));
}

uint8_t BinHexDecoder::DecodeChar(char c) {
  size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? kBad : static_cast<uint8_t>(at);
}

void BinHexDecoder::DecodeLine(std::string_view line) {
  if (m_ended) return;
  std::string text = m_carry + std::string(line);
  m_carry.clear();
  size_t end = text.find_first_of(std::string_view("\r\n\0", 3));
  if (end != std::string::npos) text.resize(end);
  m_decoded.clear();
  m_readIndex = 0;
  uint8_t group[4];
  size_t inGroup = 0;
  size_t groupStart = 0;
  size_t pos = 0;
  bool stopped = false;
  for (; pos < text.size(); ++pos) {
    uint8_t v = DecodeChar(text[pos]);
    if (v == kBad) {
      stopped = true;
      break;
    }
    if (inGroup == 0) groupStart = pos;
    group[inGroup++] = v;
    if (inGroup == 4) {
      m_decoded.push_back(static_cast<uint8_t>(group[0] << 2 | group[1] >> 4));
      m_decoded.push_back(static_cast<uint8_t>(group[1] << 4 | group[2] >> 2));
      m_decoded.push_back(static_cast<uint8_t>(group[2] << 6 | group[3]));
      inGroup = 0;
    }
  }
  if (stopped) {
    // The closing ":" (or any character outside the alphabet) ends the
    // stream; an unfinished group before it still gives its whole bytes.
    if (inGroup >= 2) m_decoded.push_back(static_cast<uint8_t>(group[0] << 2 | group[1] >> 4));
    if (inGroup >= 3) m_decoded.push_back(static_cast<uint8_t>(group[1] << 4 | group[2] >> 2));
    m_ended = true;
    return;
  }
  // The line ran out inside a group: its characters carry over.
  if (inGroup > 0) m_carry = text.substr(groupStart, inGroup);
  if (m_decoded.empty() && m_carry.empty()) m_ended = true;
}

int BinHexDecoder::GetRawByte() {
  while (m_readIndex == m_decoded.size()) {
    if (m_ended) return kNoByte;
    // A line of fewer than four characters decodes to no byte yet.
    if (m_reader.ReadBlockLine(m_line, m_delimiters) <= 0) {
      m_ended = true;
      return kNoByte;
    }
    DecodeLine(m_line);
  }
  return m_decoded[m_readIndex++];
}

int BinHexDecoder::GetByte() {
  for (;;) {
    if (m_repeat > 0) {
      --m_repeat;
      return m_last;
    }
    int b = GetRawByte();
    if (b == kNoByte) return kNoByte;
    if (b != kRunMarker) {
      m_last = b;
      return b;
    }
    int n = GetRawByte();
    if (n == kNoByte) return kNoByte;  // a marker cut by the stream's end
    if (n == 0) {
      m_last = kRunMarker;
      return kRunMarker;
    }
    // The byte before the marker stands n times in all: once already.
    if (m_last == kNoByte || n == 1) continue;
    m_repeat = static_cast<unsigned>(n - 2);
    return m_last;
  }
}

bool BinHexDecoder::ReadHeader(BinHexHeader& header) {
  header = BinHexHeader();
  int n = GetByte();
  if (n == kNoByte) return false;
  // The name and the version byte behind it, whose 0 ends the name.
  std::string name;
  for (int i = 0; i < n + 1; ++i) {
    int b = GetByte();
    if (b == kNoByte) return false;
    name.push_back(static_cast<char>(b));
  }
  header.name = name.substr(0, name.find('\0'));
  for (int i = 0; i < 10; ++i) {  // type, creator, flags
    if (GetByte() == kNoByte) return true;
  }
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    int b = GetByte();
    if (b == kNoByte) return true;
    length = length << 8 | static_cast<uint32_t>(b);
  }
  header.dataLength = length;
  for (int i = 0; i < 6; ++i) {  // resource fork length, header CRC
    if (GetByte() == kNoByte) break;
  }
  return true;
}
