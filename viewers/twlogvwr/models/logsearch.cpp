// SearchLog: the chunked byte search, forwards and backwards, with the
// wrap at either end.
#include "logsearch.h"

#include <algorithm>
#include <optional>

#include "eventfilter.h"
#include "shownlog.h"

namespace {

class Scan {
 public:
  Scan(const ShownLog& log, const std::string& text, WorkProgress& progress)
      : m_log(log), m_file(log.file()), m_progress(progress) {
    for (char c : text) m_sought += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    m_keys = RareBytes(m_sought);
    m_end = m_file.IndexedBytes();
  }

  uint64_t end() const { return m_end; }
  bool cancelled() const { return m_cancelled; }

  // The first hit that starts in [from, to).
  std::optional<FindHit> Forward(uint64_t from, uint64_t to) {
    for (uint64_t p = from; p < to && !Stopped(); p += LogFile::kReadChunk) {
      const uint64_t starts = std::min<uint64_t>(to, p + LogFile::kReadChunk);
      if (!Read(p, starts)) return std::nullopt;
      std::string_view bytes(m_buf);
      for (size_t pos = 0;;) {
        size_t h = FindNoCase(bytes.substr(pos), m_sought, m_keys);
        if (h == std::string_view::npos || p + pos + h >= starts) break;
        h += pos;
        if (auto hit = Whole(p + h)) return hit;
        pos = h + 1;
      }
      m_progress.done += starts - p;
    }
    return std::nullopt;
  }

  // The last hit that starts in [from, to) and ends at or before limit.
  std::optional<FindHit> Backward(uint64_t from, uint64_t to, uint64_t limit) {
    for (uint64_t q = to; q > from && !Stopped();) {
      const uint64_t p = q - from > LogFile::kReadChunk ? q - LogFile::kReadChunk : from;
      if (!Read(p, q)) return std::nullopt;
      std::string_view bytes(m_buf);
      std::optional<FindHit> last;
      for (size_t pos = 0;;) {
        size_t h = FindNoCase(bytes.substr(pos), m_sought, m_keys);
        if (h == std::string_view::npos || p + pos + h >= q) break;
        h += pos;
        if (p + h + m_sought.size() > limit) break;
        if (auto hit = Whole(p + h)) last = hit;
        pos = h + 1;
      }
      if (last) return last;
      m_progress.done += q - p;
      q = p;
    }
    return std::nullopt;
  }

  size_t length() const { return m_sought.size(); }

 private:
  bool Stopped() {
    if (m_progress.cancel.load(std::memory_order_relaxed)) m_cancelled = true;
    return m_cancelled;
  }
  // The bytes of the hits that start in [from, to): up to the length of
  // the text more.
  bool Read(uint64_t from, uint64_t to) {
    const uint64_t upTo = std::min<uint64_t>(m_end, to + m_sought.size() - 1);
    return m_file.Read(from, upTo, m_buf);
  }
  // A hit at offset `at` that lies within one shown row: its place.
  std::optional<FindHit> Whole(uint64_t at) const {
    const size_t line = m_file.index().LineAt(at);
    if (at + m_sought.size() >= m_file.LineEnd(line)) return std::nullopt;  // over the line feed
    std::optional<size_t> row = m_log.RowOfLine(line);
    if (!row) return std::nullopt;
    return FindHit{*row, static_cast<size_t>(at - m_file.LineStart(line)), m_sought.size()};
  }

  const ShownLog& m_log;
  const LogFile& m_file;
  WorkProgress& m_progress;
  std::string m_sought;
  NoCaseKeys m_keys;
  uint64_t m_end = 0;
  std::string m_buf;
  bool m_cancelled = false;
};

}  // namespace

SearchResult SearchLog(const ShownLog& log, const std::string& text, TextPosition from, FindDirection direction,
                       WorkProgress& progress) {
  SearchResult result;
  const size_t rows = log.RowCount();
  if (text.empty() || rows == 0) return result;
  Scan scan(log, text, progress);
  const LogFile& file = log.file();
  const uint64_t base = file.LineStart(0);
  const uint64_t end = scan.end();
  progress.total = end - base;
  // The caret as a file offset, within its row's text.
  const size_t row = std::min(from.row, rows - 1);
  const size_t line = log.LineOfRow(row);
  const uint64_t lineStart = file.LineStart(line);
  const uint64_t at = lineStart + std::min<uint64_t>(from.column, file.LineEnd(line) - 1 - lineStart);
  std::optional<FindHit> hit;
  if (direction == FindDirection::Down) {
    hit = scan.Forward(at, end);
    if (!hit && !scan.cancelled()) hit = scan.Forward(base, at);  // wrapped to row 0
  } else {
    if (at > base) hit = scan.Backward(base, at, at - 1);
    // Wrapped to the last row: down to the caret's, whose occurrences
    // ending at or after the caret were not taken before.
    const uint64_t wrapFrom = at - base >= scan.length() ? at - scan.length() + 1 : base;
    if (!hit && !scan.cancelled()) hit = scan.Backward(wrapFrom, end, end);
  }
  if (scan.cancelled()) {
    result.end = SearchEnd::Cancelled;
  } else if (hit) {
    result.end = SearchEnd::Found;
    result.hit = *hit;
  }
  return result;
}
