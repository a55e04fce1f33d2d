// What the MIME part sources share and callers never see: the line
// reader over a stored message, and small text tests.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chunksource.h"

namespace chunk_internal {

// The most of one line NextPiece hands out at a time: a longer line comes
// in pieces, so the reader's buffer stays near this size (plus one read
// block) whatever the line length.
inline constexpr size_t kLinePieceMax = 64 * 1024;

// Hands out the lines of a stored message, each with its line end
// ("\r\n", "\n", or none at the end of the file), however long the line
// is: from a stream it reads in blocks into a buffer of its own; in memory
// the lines are views of the message itself. A line view stays valid until
// the next call.
class SpoolReader {
 public:
  SpoolReader(ChunkSource source, long offset) : m_stream(source.Stream()), m_text(source.Text()) { Seek(offset); }
  SpoolReader(const SpoolReader&) = delete;
  SpoolReader& operator=(const SpoolReader&) = delete;

  // Continues reading at offset.
  void Seek(long offset);
  // The next line; false at the end of the file (or a read error).
  bool Next(std::string_view& line);
  // The next piece of a line: up to and including its LF, or max bytes of
  // it when it is longer (never ending between a CR and its LF). The
  // buffer holds no more than max and a block, however long the line.
  // `lineStart` tells whether the piece begins a line.
  bool NextPiece(std::string_view& piece, bool& lineStart, size_t max = kLinePieceMax);
  // True after NextPiece gave a piece of a line that goes on.
  bool MidLine() const { return m_midLine; }
  // Reads past the rest of the line NextPiece is in the middle of.
  void SkipRestOfLine() {
    std::string_view piece;
    bool lineStart = false;
    while (m_midLine && NextPiece(piece, lineStart)) {
    }
  }
  // Bytes the buffer holds room for (what the reader costs in memory; 0
  // in memory).
  size_t BufferCapacity() const { return m_bufSize; }
  // Offset of the line Next gave last.
  long LineOffset() const { return m_lineOffset; }
  // Offset of the first byte not yet handed out.
  long Offset() const { return m_bufOffset + static_cast<long>(m_begin); }

 private:
  bool Fill();

  FILE* m_stream;           // null: the message is m_text
  std::string_view m_text;
  const char* m_data = nullptr;   // m_buf, or m_text in memory; [0, m_end) valid
  std::unique_ptr<char[]> m_buf;  // m_bufSize bytes, [0, m_end) read (never zeroed first)
  size_t m_bufSize = 0;
  size_t m_begin = 0;
  size_t m_end = 0;
  long m_bufOffset = 0;  // file offset of m_buf[0]
  long m_lineOffset = 0;
  bool m_eof = false;
  bool m_midLine = false;  // NextPiece gave part of a line that goes on
};

// Bytes [from, to) of the message, or fewer at its end.
std::string ReadRange(ChunkSource source, long from, long to);
// Offset of the end of the message; 0 when it cannot be told.
long EndOfFile(ChunkSource source);

// The line without its line end ("\r\n" or "\n").
inline std::string_view Chomp(std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}
// An empty line: "\r\n" or "\n" (the end of a header block).
inline bool IsBlankLine(std::string_view line) { return line == "\r\n" || line == "\n"; }

}  // namespace chunk_internal
