// BinHex 4.0 (RFC 1741) stream decoder over the lines of a message: the
// 6-bit text between ":" and ":" turned into bytes, with the run-length
// encoding (0x90) undone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scanlinereader.h"


// What the scanner takes from a BinHex header.
struct BinHexHeader {
  std::string name;         // as the stream holds it (not yet safe as a file name)
  uint32_t dataLength = 0;  // of the data fork
};

class BinHexDecoder {
 public:
  // What GetByte answers when the stream has no byte left.
  static constexpr int kNoByte = -1;

  // Reads the first data line from reader and decodes it. The stream
  // stops at the stored message's end line and at a line that begins with
  // one of the delimiters (neither is read). The delimiters must outlive
  // the decoder.
  BinHexDecoder(ScanLineReader& reader, const DelimiterStack& delimiters);
  BinHexDecoder(const BinHexDecoder&) = delete;
  BinHexDecoder& operator=(const BinHexDecoder&) = delete;

  // Whether the first data line began with ":".
  bool started() const { return m_started; }
  // Whether the stream has no byte left.
  bool Ended() const { return m_repeat == 0 && RawEnded(); }

  // The next byte of the stream, run-length decoding undone; kNoByte when
  // none is left.
  int GetByte();

  // Reads the header up to the data fork: name length, name and version
  // byte, type, creator, flags, data and resource fork lengths, header
  // CRC. False when the stream ends inside the name; a stream that ends
  // later gives what was read (the data length 0 when it was not).
  bool ReadHeader(BinHexHeader& header);

  // The 6-bit value of a character of the BinHex alphabet, 0xFF for every
  // other character (":" included).
  static uint8_t DecodeChar(char c);

 private:
  // Decodes one line (after the carried characters).
  void DecodeLine(std::string_view text);
  // The next byte of the 6-bit stream, before run-length decoding.
  int GetRawByte();
  bool RawEnded() const { return m_readIndex == m_decoded.size() && m_ended; }

  ScanLineReader& m_reader;
  const DelimiterStack& m_delimiters;
  std::string m_line;
  std::vector<uint8_t> m_decoded;
  bool m_started = true;
  size_t m_readIndex = 0;
  std::string m_carry;  // up to three characters of an unfinished group
  bool m_ended = false;
  // Run-length state: the byte a run repeats and how often it is still
  // due.
  int m_last = kNoByte;
  unsigned m_repeat = 0;
};
