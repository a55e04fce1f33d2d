// The line reader of the virus scanner: the lines of a stored message as
// the message walk and the block extractors see them, with CR LF line ends
// kept, bare LF and CR line ends split by the message's line-end length,
// and zero bytes turned into blanks (kept in an attachment's body).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The line-end length a message scan starts with: longer runs of CR and
// LF than this are cut into several lines.
inline constexpr int kScanLineEndLength = 3;

// The delimiter texts ("--" and a boundary) of the containers around the
// part being read, the nearest last. A line that begins with any of them
// ends the part: a container whose closing delimiter is missing cannot
// swallow the parts of the containers around it.
using DelimiterStack = std::vector<std::string>;

// Where a line stands against the delimiters around the part.
enum class DelimiterMatch {
  None,   // an ordinary line
  Own,    // it begins with the nearest delimiter
  Outer,  // it begins with the delimiter of a container further out
};
DelimiterMatch MatchDelimiter(std::string_view line, const DelimiterStack& delimiters);

class ScanLineReader {
 public:
  // Reads from in (owned by the caller). lineEndLength belongs to the
  // message scan: it starts at kScanLineEndLength and only shrinks.
  ScanLineReader(FILE* in, int& lineEndLength) : m_in(in), m_lineEndLength(lineEndLength) {}
  // Reads bytes held in memory (owned by the caller), line for line as
  // from a stream over them, without a stdio call per byte.
  ScanLineReader(std::string_view bytes, int& lineEndLength)
      : m_in(nullptr), m_bytes(bytes), m_inMemory(true), m_lineEndLength(lineEndLength) {}

  // One line into line (replaced), its line end included. Answers the
  // number of bytes, 0 at the end of the input, -1 on a read error.
  int ReadLine(std::string& line);

  // One line as ReadLine reads it, as a view: of the bytes in memory when
  // the line holds no zero byte, else of scratch (which holds the line).
  // The view lasts until the next read.
  int ReadLineView(std::string_view& view, std::string& scratch);

  // One line as ReadLineView reads it, its zero bytes kept: the bytes of
  // an attachment's body as they stand in the message. The view lasts
  // until the next read.
  int ReadLineBytes(std::string_view& view, std::string& scratch);

  // One header field with its continuation lines (line ends kept).
  // Answers like ReadLine.
  int ReadHeaderLine(std::string& field);

  // One line of a block inside the message text (a uuencoded or BinHex
  // block), as ReadLine, unstuffed (a line that begins ".." loses one
  // dot). The block ends, with nothing read, at the stored message's end
  // line ".\r\n" and at a line that begins with one of the delimiters:
  // the message walk goes on there. Answers 0 there.
  int ReadBlockLine(std::string& line, const DelimiterStack& delimiters);

  // The input position, and a return to one taken before.
  int64_t Tell() const;
  bool Seek(int64_t position);

  // The stream read (null for bytes in memory).
  FILE* file() const { return m_in; }
  int lineEndLength() const { return m_lineEndLength; }

 private:
  int ReadLineFromMemory(std::string& line);
  // ReadLine from the stream; zero bytes become blanks unless kept.
  int ReadStreamLine(std::string& line, bool keepZeros);
  // In memory: the length of the line at the position (0 at the end), the
  // position moved behind it, zero bytes left as they are.
  size_t NextLineInMemory();
  // In memory: false when the line at the position cannot continue a
  // header field (it starts with neither blank, tab nor a zero byte) and
  // reading it would not change the line-end length, or there is none.
  bool NextLineMayContinue() const;
  // A bare LF or lone CR at firstBreak: the line is cut to the line-end
  // length; answers the line's length.
  size_t CutAtBareLineEnd(std::string_view line, size_t firstBreak);

  FILE* m_in;
  std::string_view m_bytes;
  size_t m_position = 0;
  bool m_inMemory = false;
  int& m_lineEndLength;
};

// Whether text holds only white space (blank, tab, CR, LF); an empty text
// does.
bool IsWhiteSpaceOnly(std::string_view text);

// Whether a line holds its line end (CR or LF).
bool HasLineEnd(std::string_view line);

// False for a line that can begin neither a uuencoded block ("begin" in
// any case) nor a BinHex one ("(This file must be converted with
// BinHex"): the block extractors turn such a line down, so the walk need
// not copy it for them.
bool MayBeginBlock(std::string_view line);
