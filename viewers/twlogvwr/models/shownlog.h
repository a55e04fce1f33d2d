// ShownLog: the log the window shows: the open day file, the filter over
// it, the rows (all lines, or those that pass the filter), and "Lock"
// (follow the end). A log opens on its last lines; the lines before them
// come in at a later Tick, put before the rows shown. Tick looks at the
// file and says what changed; the window only draws what this holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "eventfilter.h"
#include "logfile.h"

enum class TailState { Shown, NoFile, CannotOpen };

// What a row drawn cut to its first `drawn` bytes says at its end.
std::string CutRowMark(size_t drawn, uint64_t rowBytes);

struct TickResult {
  LogChange change = LogChange::None;
  size_t newRows = 0;        // appended, or all rows after a fresh start
  size_t prependedRows = 0;  // put before the rows shown (Indexed)
};

class ShownLog {
 public:
  // Opens path (empty: nothing shown) with the filter; label "Today…"
  // turns Lock on and lets it be turned on and off.
  TailState Open(const std::string& path, const std::string& label, const EventFilter& filter);
  void Close();
  TailState state() const { return m_state; }
  // A new filter over the same file.
  void SetFilter(const EventFilter& filter);
  const EventFilter& filter() const { return m_filter; }

  // Takes in appended lines; a file cut short or replaced is shown anew
  // from its start (the rows start over), never mixed with the old one.
  TickResult Tick();
  // Whether the lines before the ones first shown are in.
  bool complete() const { return m_file.indexComplete(); }
  // Waits for them; the next Tick takes them in.
  void WaitComplete() { m_file.WaitIndexed(); }
  // Lines found from the end on opening (tests make it small).
  void SetFirstLines(size_t lines) { m_file.SetFirstLines(lines); }

  size_t RowCount() const;
  size_t LineOfRow(size_t row) const;
  // The row that shows a line; none when the filter hides it.
  std::optional<size_t> RowOfLine(size_t line) const;
  std::string_view Row(size_t row, std::string& buf, size_t maxBytes = LogFile::kMaxLineRead) const;
  size_t MaxRowLength() const { return m_file.MaxLineLength(); }
  // The bytes of a row's text (a row drawn cut shows fewer).
  uint64_t RowBytes(size_t row) const { return row < RowCount() ? m_file.LineTextBytes(LineOfRow(row)) : 0; }

  bool lockEnabled() const { return m_lockEnabled; }
  bool locked() const { return m_locked; }
  void SetLocked(bool on) { m_locked = on && m_lockEnabled; }
  const LogFile& file() const { return m_file; }
  const std::string& label() const { return m_label; }
  // The shown day got another label (the date changed at midnight): Lock
  // is had only while it is "Today…".
  void Relabel(const std::string& label);

 private:
  LogFile m_file;
  EventFilter m_filter;
  FilteredLines m_rows;
  bool m_filtering = false;
  TailState m_state = TailState::NoFile;
  std::string m_label;
  bool m_lockEnabled = false;
  bool m_locked = false;
};
