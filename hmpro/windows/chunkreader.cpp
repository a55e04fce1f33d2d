// The line reader over stored messages and the small helpers the MIME
// part sources share.
#include <algorithm>
#include <cstring>

#include "chunk_internal.h"

namespace chunk_internal {

namespace {
constexpr size_t kBlockSize = 16 * 1024;
}

void SpoolReader::Seek(long offset) {
  m_midLine = false;  // callers seek to the starts of lines
  if (!m_stream) {
    // In memory: the whole message is the buffer, read to its end. An
    // offset past the end reads nothing (as a stream does there).
    const size_t size = m_text.size();
    const size_t at = offset < 0 ? 0 : static_cast<size_t>(offset);
    m_eof = true;
    m_lineOffset = offset;
    if (at <= size) {
      m_data = m_text.data();
      m_bufOffset = 0;
      m_begin = at;
      m_end = size;
    } else {
      m_data = m_text.data() + size;
      m_bufOffset = offset;
      m_begin = m_end = 0;
    }
    return;
  }
  // Inside what is buffered already: move there without reading again.
  if (offset >= m_bufOffset && offset <= m_bufOffset + static_cast<long>(m_end) && m_bufSize != 0) {
    m_begin = static_cast<size_t>(offset - m_bufOffset);
    m_lineOffset = offset;
    return;
  }
  m_begin = m_end = 0;
  m_bufOffset = offset;
  m_lineOffset = offset;
  m_eof = fseek(m_stream, offset, SEEK_SET) != 0;
  m_data = m_buf.get();
}

bool SpoolReader::Fill() {
  if (m_eof) return false;
  if (m_begin > 0) {
    std::memmove(m_buf.get(), m_buf.get() + m_begin, m_end - m_begin);
    m_bufOffset += static_cast<long>(m_begin);
    m_end -= m_begin;
    m_begin = 0;
  }
  if (m_bufSize - m_end < kBlockSize) {
    size_t size = std::max(m_bufSize * 2, m_end + kBlockSize);
    auto grown = std::make_unique_for_overwrite<char[]>(size);
    if (m_end > 0) std::memcpy(grown.get(), m_buf.get(), m_end);
    m_buf = std::move(grown);
    m_data = m_buf.get();
    m_bufSize = size;
  }
  size_t n = fread(m_buf.get() + m_end, 1, m_bufSize - m_end, m_stream);
  if (n == 0) {
    m_eof = true;
    return false;
  }
  m_end += n;
  return true;
}

bool SpoolReader::NextPiece(std::string_view& piece, bool& lineStart, size_t max) {
  lineStart = !m_midLine;
  size_t scanned = m_begin;
  for (;;) {
    size_t window = std::min(m_end, m_begin + max);
    const void* lf = window > scanned ? std::memchr(m_data + scanned, '\n', window - scanned) : nullptr;
    size_t stop = 0;
    if (lf) {
      stop = static_cast<size_t>(static_cast<const char*>(lf) - m_data) + 1;
    } else if (m_end - m_begin >= max) {
      stop = m_begin + max;
      // A CR at the cut stays with its LF in the next piece.
      if (max > 1 && m_data[stop - 1] == '\r') --stop;
    } else {
      size_t have = m_end - m_begin;
      if (!Fill()) {
        if (m_begin == m_end) return false;
        stop = m_end;
      } else {
        scanned = m_begin + have;  // Fill moved the unread bytes to the front
        continue;
      }
    }
    piece = std::string_view(m_data + m_begin, stop - m_begin);
    m_lineOffset = Offset();
    m_begin = stop;
    m_midLine = piece.back() != '\n';
    return true;
  }
}

bool SpoolReader::Next(std::string_view& line) {
  m_midLine = false;
  size_t scanned = m_begin;
  for (;;) {
    const void* lf = m_end > scanned ? std::memchr(m_data + scanned, '\n', m_end - scanned) : nullptr;
    if (lf) {
      size_t stop = static_cast<size_t>(static_cast<const char*>(lf) - m_data) + 1;
      line = std::string_view(m_data + m_begin, stop - m_begin);
      m_lineOffset = Offset();
      m_begin = stop;
      return true;
    }
    size_t have = m_end - m_begin;
    if (!Fill()) {
      if (m_begin == m_end) return false;
      line = std::string_view(m_data + m_begin, m_end - m_begin);
      m_lineOffset = Offset();
      m_begin = m_end;
      return true;
    }
    scanned = m_begin + have;  // Fill moved the unread bytes to the front
  }
}

std::string ReadRange(ChunkSource source, long from, long to) {
  std::string out;
  if (source.InMemory()) {
    std::string_view text = source.Text();
    if (to <= from || from < 0 || static_cast<size_t>(from) > text.size()) return out;
    out.assign(text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
    return out;
  }
  FILE* stream = source.Stream();
  if (to <= from || fseek(stream, from, SEEK_SET) != 0) return out;
  out.resize(static_cast<size_t>(to - from));
  out.resize(fread(out.data(), 1, out.size(), stream));
  return out;
}

long EndOfFile(ChunkSource source) {
  if (source.InMemory()) return static_cast<long>(source.Text().size());
  FILE* stream = source.Stream();
  if (fseek(stream, 0, SEEK_END) != 0) return 0;
  long end = ftell(stream);
  return end < 0 ? 0 : end;
}

}  // namespace chunk_internal
