// LogFile: one day's log as the viewer shows it: the file held open, the
// index of its complete lines (a last line without its line feed is left
// out until it is complete), and what became of the file since the last
// look (grown, cut short, replaced by another file, gone). Lines are read
// with pread, never through a mapping, so a file that another process
// cuts short cannot end the viewer with a bus error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "lineindex.h"

enum class LogChange { None, Grew, Truncated, Replaced, Gone };

class LogFile {
 public:
  // Bytes read at a time while indexing and filtering.
  static constexpr size_t kReadChunk = 4 << 20;

  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens and indexes the file; false (errno kept) when it cannot be opened.
  bool Open(const std::string& path);
  void Close();
  bool isOpen() const { return m_fd >= 0; }
  const std::string& path() const { return m_path; }

  // Looks at the file again: takes in the complete lines appended since;
  // a file cut below what was indexed, or another file now under the
  // name, is opened and indexed afresh (Truncated, Replaced); a file whose
  // name is gone stays shown as it is (Gone).
  LogChange Refresh();

  size_t LineCount() const { return m_index.size(); }
  uint64_t LineStart(size_t line) const { return m_index[line]; }
  // Offset after the line's line feed.
  uint64_t LineEnd(size_t line) const {
    return line + 1 < m_index.size() ? m_index[line + 1] : m_indexedEnd;
  }
  // The line's text without its line end (CR LF or LF), at most maxBytes
  // of it; buf holds the bytes.
  std::string_view Line(size_t line, std::string& buf, size_t maxBytes = kMaxLineRead) const;
  // Bytes [from, to) of the file into out; false on a read error.
  bool Read(uint64_t from, uint64_t to, std::string& out) const;
  // Longest line text, in bytes.
  size_t MaxLineLength() const { return m_maxLine; }
  // Bytes covered by complete lines.
  uint64_t IndexedBytes() const { return m_indexedEnd; }
  const LineIndex& index() const { return m_index; }

  // Bytes of a line read for showing and searching; longer lines are cut.
  static constexpr size_t kMaxLineRead = 64 * 1024;

 private:
  bool OpenFd(const std::string& path);
  // Indexes the complete lines between m_indexedEnd and size.
  void IndexUpTo(uint64_t size);

  std::string m_path;
  int m_fd = -1;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
  LineIndex m_index;
  uint64_t m_indexedEnd = 0;
  size_t m_maxLine = 0;
};
