// ShownLog: opening, filtering and following the shown log.
#include "shownlog.h"

#include "textcase.h"

// Builds the mark at the end of a cut row; for example, drawn 4096 of rowBytes 10000 gives "line
// cut: 4096 of 10000 bytes shown".
std::string CutRowMark(size_t drawn, uint64_t rowBytes) {
  return "line cut: " + std::to_string(drawn) + " of " + std::to_string(rowBytes) + " bytes shown";
}

TailState ShownLog::Open(const std::string& path, const std::string& label, const EventFilter& filter) {
  // Close first resets the rows and sets NoFile, so a failed or empty open never leaves the
  // previous file's rows shown.
  Close();
  m_label = label;
  m_filter = filter;
  // Lock is allowed and switched on whenever the label starts with "Today" in any case, so "today"
  // and "TODAY 2" both qualify.
  m_lockEnabled = tw::StartsWithNoCase(label, "Today");
  m_locked = m_lockEnabled;
  if (path.empty()) return m_state = TailState::NoFile;
  // Today's log opens on its end, any other on its start; the rest of
  // the lines come in while it is shown.
  if (!m_file.Open(path, m_locked ? Indexing::LastLinesFirst : Indexing::FirstLinesFirst)) return m_state = TailState::CannotOpen;
  // Builds the rows over the lines indexed so far; the rest arrive through Tick.
  SetFilter(filter);
  return m_state = TailState::Shown;
}

void ShownLog::Relabel(const std::string& label) {
  m_label = label;
  m_lockEnabled = tw::StartsWithNoCase(label, "Today");
  // A label that becomes "Today…" only allows Lock; it does not switch it on.
  if (!m_lockEnabled) m_locked = false;
}

void ShownLog::Close() {
  m_file.Close();
  m_rows.Reset(m_filter);
  m_state = TailState::NoFile;
}

void ShownLog::SetFilter(const EventFilter& filter) {
  m_filter = filter;
  m_filtering = filter.Needed();
  m_rows.Reset(filter);
  // Without a needed filter the rows are the file's lines one to one, so nothing is scanned.
  if (m_filtering) m_rows.Continue(m_file);
}

TickResult ShownLog::Tick() {
  TickResult result;
  if (m_state != TailState::Shown) return result;
  // The count is taken before Refresh so that the rows added by this Tick can be told apart from
  // the rows already there.
  size_t before = RowCount();
  result.change = m_file.Refresh();
  if (result.change == LogChange::Truncated || result.change == LogChange::Replaced) {
    SetFilter(m_filter);
    // After a cut or replaced file, every row counts as new and none as prepended.
    result.newRows = RowCount();
    return result;
  }
  if (result.change == LogChange::Indexed) {
    const size_t prepended = m_file.prependedLines();
    if (m_filtering) {
      // The rows so far were counted among the last lines; filter anew.
      m_rows.Reset(m_filter);
      m_rows.Continue(m_file);
      // RowAtOrAfter(prepended) counts the passing lines among the prepended ones; for example, if
      // 30 of 1000 prepended lines pass, this is 30.
      result.prependedRows = m_rows.RowAtOrAfter(prepended);
    } else {
      result.prependedRows = prepended;
    }
    // For example, with 50 rows before, 90 now and 30 prepended, 10 rows were appended.
    result.newRows = RowCount() - before - result.prependedRows;
    return result;
  }
  if (m_filtering) m_rows.Continue(m_file);
  result.newRows = RowCount() - before;
  return result;
}

size_t ShownLog::RowCount() const { return m_filtering ? m_rows.size() : m_file.LineCount(); }

// No range check is made; callers keep row below RowCount().
size_t ShownLog::LineOfRow(size_t row) const { return m_filtering ? m_rows[row] : row; }

std::optional<size_t> ShownLog::RowOfLine(size_t line) const {
  if (!m_filtering) return line < m_file.LineCount() ? std::optional<size_t>(line) : std::nullopt;
  const size_t row = m_rows.RowAtOrAfter(line);
  if (row < m_rows.size() && m_rows[row] == line) return row;
  return std::nullopt;
}

std::string_view ShownLog::Row(size_t row, std::string& buf, size_t maxBytes) const {
  // A row out of range gives an empty view without reading the file.
  if (row >= RowCount()) return {};
  return m_file.Line(LineOfRow(row), buf, maxBytes);
}
