// ChunkSource: the bytes of one stored message as the MIME part reader
// takes them, in memory or behind a stdio stream.
#pragma once

#include <cstdio>
#include <string_view>

// Where the parts of one message are read from: the stored message whole
// in memory (read in place: no copy into a buffer, no stream call per
// line or part), or a stdio stream (read in blocks, any size). Both give
// the same parts, texts and words for the same bytes. Holds no ownership:
// the bytes or the stream must outlive every use.
class ChunkSource {
 public:
  ChunkSource() = default;
  // A stream: every caller that has one passes it as it is.
  ChunkSource(FILE* stream) : m_stream(stream) {}  // NOLINT(google-explicit-constructor)
  // The whole message in memory.
  explicit ChunkSource(std::string_view text) : m_text(text), m_inMemory(true) {}

  bool InMemory() const { return m_inMemory; }
  // Null for a source in memory.
  FILE* Stream() const { return m_stream; }
  // The message; empty for a stream.
  std::string_view Text() const { return m_text; }
  // Something to read: bytes in memory (even none) or a stream.
  explicit operator bool() const { return m_inMemory || m_stream != nullptr; }

 private:
  FILE* m_stream = nullptr;
  std::string_view m_text;
  bool m_inMemory = false;
};
