// CLogView: the window that draws the shown log's rows in a fixed font,
// each in its level's colour, with a caret and a selection made with the
// mouse or the keys; it copies the selection and follows the end while
// "Lock" is on. What it shows comes from a ShownLog; it holds no settings.
#pragma once

#include <functional>
#include <string>
#include <wx/window.h>

#include "caretkeys.h"
#include "logfind.h"
#include "shownlog.h"

class wxCommandEvent;

class CLogView : public wxWindow {
 public:
  CLogView(wxWindow* parent, ShownLog& log);

  // The rows changed (opened, filtered, cut short): start at the top or,
  // while locked, at the end.
  void Reset();
  // Rows were appended.
  void RowsAdded();
  // Rows were put before the shown ones: the same rows stay in sight.
  void RowsPrepended(size_t rows);
  void ScrollToEnd();
  // After each tick: Ctrl+End pressed while the log was still being
  // indexed goes on to the real end once it is in.
  void Ticked();
  // Selects a hit and brings it into sight (a quarter page below the top).
  void ShowHit(const FindHit& hit);
  // The caret (for Find), the selection's text when it lies on one row.
  TextPosition caret() const { return m_caret; }
  bool HasSelection() const { return !(m_selStart == m_selEnd); }
  bool SelectionOnOneRow() const { return m_selStart.row == m_selEnd.row; }
  std::string SelectedText() const;
  // The selection's ends, first before last.
  TextPosition selectionStart() const { return m_selStart; }
  TextPosition selectionEnd() const { return m_selEnd; }
  // Called when Lock changes by a key or a scroll (the frame ticks the box).
  std::function<void()> onLockChanged;
  // What the view shows when there is no file.
  void SetMessage(const wxString& text);
  // The colour the view draws a row's text in (tests read it back).
  int linesPerPage() const;

 private:
  void OnPaint(wxPaintEvent&);
  void OnSize(wxSizeEvent&);
  void OnScroll(wxScrollWinEvent&);
  void OnKey(wxKeyEvent&);
  void OnLeftDown(wxMouseEvent&);
  void OnMotion(wxMouseEvent&);
  void OnLeftUp(wxMouseEvent&);
  void OnRightDown(wxMouseEvent&);
  void OnWheel(wxMouseEvent&);
  void UpdateScrollBars();
  // A caret key as the user pressed it.
  void ApplyKey(CaretKey key, bool ctrl, bool shift);
  void SetTop(size_t top);
  void Unlock();
  TextPosition PositionAt(const wxPoint& p) const;
  size_t RowLength(size_t row) const;
  wxString RowText(size_t row) const;

  ShownLog& m_log;
  wxFont m_font;
  int m_charW = 8, m_charH = 14;
  size_t m_top = 0;
  size_t m_hpos = 0;
  TextPosition m_caret;
  TextPosition m_selStart, m_selEnd, m_anchor;
  // What a drag with the left button does: select, or (with Ctrl) move
  // the main window.
  enum class Drag { None, Selecting, MovingWindow };
  Drag m_drag = Drag::None;
  wxPoint m_dragScreen;  // the pointer's last screen point while moving
  wxString m_message;
  // Ctrl+End came before the whole log was indexed.
  bool m_endPending = false;
};
