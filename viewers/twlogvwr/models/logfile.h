// LogFile: one day's log as the viewer shows it: the file held open, the
// index of its complete lines (a last line without its line feed is left
// out until it is complete), and what became of the file since the last
// look (grown, cut short, replaced by another file, gone, the lines before
// the last ones indexed). Lines are read with pread, never through a
// mapping, so a file that another process cuts short cannot end the
// viewer with a bus error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "lineindex.h"

// Indexed: the lines before the known ones were indexed; they now come
// first and the known lines are numbered after them (prependedLines()).
enum class LogChange { None, Grew, Truncated, Replaced, Gone, Indexed };

// How a file is indexed when it is opened: whole before Open returns;
// its last lines first (found from the end) and the lines before them by
// a worker thread, taken in by a later Refresh (Indexed); or its first
// lines first and the lines after them by the worker (taken in as Grew).
enum class Indexing { Whole, LastLinesFirst, FirstLinesFirst };

struct LogIndexJob;

class LogFile {
 public:
  // Bytes read at a time while indexing and filtering.
  static constexpr size_t kReadChunk = 4 << 20;

  LogFile();
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Lines found from the end before Open returns (Indexing::LastLinesFirst):
  // a few pages, to scroll in while the rest is indexed.
  static constexpr size_t kFirstLines = 2000;
  // Bytes looked through from the end for them at most (lines of 1 MB).
  static constexpr uint64_t kFirstBytes = 8 << 20;

  // Opens and indexes the file; false (errno kept) when it cannot be opened.
  bool Open(const std::string& path, Indexing how = Indexing::Whole);
  void Close();
  // Lines found from the end first (tests make it small).
  void SetFirstLines(size_t lines) { m_firstLines = lines ? lines : 1; }
  // False while the lines before the known ones are being indexed.
  bool indexComplete() const { return !m_job; }
  // Waits for that indexing to end; the next Refresh takes its lines in.
  void WaitIndexed();
  // The lines put before the known ones by the last Refresh that gave
  // Indexed.
  size_t prependedLines() const { return m_prepended; }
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
  // The bytes of the line's text, without its line end.
  uint64_t LineTextBytes(size_t line) const;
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
  // Finds the last lines of the first size bytes; starts the worker on
  // the lines before them.
  void IndexFromEnd(uint64_t size);
  // Indexes the first lines; starts the worker on the lines after them.
  void IndexFromStart(uint64_t size);
  void StartJob(uint64_t from, uint64_t to);
  // Takes in the worker's lines once it is done; false when they do not
  // reach the known lines (the file was cut short meanwhile).
  bool TakeInIndex();
  void StopJob();

  std::string m_path;
  int m_fd = -1;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
  Indexing m_how = Indexing::Whole;
  size_t m_firstLines = kFirstLines;
  LineIndex m_index;
  uint64_t m_indexedEnd = 0;
  size_t m_maxLine = 0;
  // The worker indexing [0, m_knownStart) while m_index holds the lines
  // from m_knownStart on (LastLinesFirst), or the lines after
  // m_indexedEnd (FirstLinesFirst); none once the index is whole.
  std::unique_ptr<LogIndexJob> m_job;
  uint64_t m_knownStart = 0;
  size_t m_prepended = 0;
};
