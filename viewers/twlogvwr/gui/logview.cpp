// CLogView: drawing rows by level colour, scrolling, the caret and the
// selection, the clipboard.
#include "logview.h"

#include <algorithm>
#include <wx/dcbuffer.h>
#include <wx/menu.h>
#include <wx/settings.h>

#include "eventlogreader.h"
#include "levelcolour.h"

namespace {

// Margin at the top and left, in pixels.
constexpr int kMargin = 4;
// Characters of a row drawn; the rest of a longer row is not, and the
// row says so at the view's right edge.
constexpr size_t kMaxDrawn = 4096;
const wxColour kCutMarkBack(255, 224, 128);

// Only the first kMaxDrawn bytes are decoded. Bytes below 0x20 other than tab become '.', and each
// tab becomes one space, so a column is one character of the result. Text that does not decode as
// UTF-8 (FromUTF8 gives an empty string) is read as ISO-8859-1 instead, one character per byte.
wxString Decode(std::string_view bytes) {
  std::string clean(bytes.substr(0, kMaxDrawn));
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = '.';  // NUL and control bytes
  wxString text = wxString::FromUTF8(clean.data(), clean.size());
  if (text.empty() && !clean.empty()) text = wxString(clean.data(), wxConvISO8859_1, clean.size());
  text.Replace("\t", " ");
  return text;
}

}  // namespace

CLogView::CLogView(wxWindow* parent, ShownLog& log)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxHSCROLL | wxWANTS_CHARS),
      m_log(log) {
  // wxBG_STYLE_PAINT is what wxAutoBufferedPaintDC in OnPaint needs; OnPaint clears the background
  // itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  m_font = wxFont(wxFontInfo(wxSize(0, 14)).Family(wxFONTFAMILY_TELETYPE));
  SetFont(m_font);
  wxClientDC dc(this);
  dc.SetFont(m_font);
  // The width and height of "A" in the fixed font are the character cell used for all row, column
  // and scroll arithmetic; both are at least 1 because they are divisors.
  wxSize a = dc.GetTextExtent("A");
  m_charW = std::max(1, a.GetWidth());
  m_charH = std::max(1, a.GetHeight());
  // Room for at least 16 columns and 3 rows plus the margins.
  SetMinSize(wxSize(16 * m_charW, 3 * m_charH + 2 * kMargin));
  Bind(wxEVT_PAINT, &CLogView::OnPaint, this);
  Bind(wxEVT_SIZE, &CLogView::OnSize, this);
  Bind(wxEVT_SCROLLWIN_TOP, &CLogView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_BOTTOM, &CLogView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_LINEUP, &CLogView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_LINEDOWN, &CLogView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_PAGEUP, &CLogView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_PAGEDOWN, &CLogView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_THUMBTRACK, &CLogView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_THUMBRELEASE, &CLogView::OnScroll, this);
  Bind(wxEVT_KEY_DOWN, &CLogView::OnKey, this);
  Bind(wxEVT_LEFT_DOWN, &CLogView::OnLeftDown, this);
  Bind(wxEVT_MOTION, &CLogView::OnMotion, this);
  Bind(wxEVT_LEFT_UP, &CLogView::OnLeftUp, this);
  Bind(wxEVT_RIGHT_DOWN, &CLogView::OnRightDown, this);
  Bind(wxEVT_MOUSEWHEEL, &CLogView::OnWheel, this);
  // If the capture is taken away, the drag ends, so later pointer motion neither selects nor moves
  // the window.
  Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_drag = Drag::None; });
}

int CLogView::linesPerPage() const {
  // Whole rows that fit below the top margin, at least 1; for example a height of 300 with
  // 14-pixel rows gives (300 - 4) / 14 = 21.
  return std::max(1, (GetClientSize().GetHeight() - kMargin) / m_charH);
}

void CLogView::SetMessage(const wxString& text) {
  m_message = text;
  Refresh();
}

// Forgets any pending Ctrl+End, the scroll place, the caret and the selection before jumping to
// the end when locked.
void CLogView::Reset() {
  m_endPending = false;
  m_top = 0;
  m_hpos = 0;
  m_caret = {};
  m_selStart = m_selEnd = {};
  if (m_log.locked()) ScrollToEnd();
  UpdateScrollBars();
  Refresh();
}

void CLogView::RowsAdded() {
  if (m_log.locked()) ScrollToEnd();
  UpdateScrollBars();
  Refresh();
}

void CLogView::RowsPrepended(size_t rows) {
  // The top row and every position move down by the number of new rows, so the same text stays in
  // sight and stays selected.
  m_top += rows;
  for (TextPosition* p : {&m_caret, &m_selStart, &m_selEnd, &m_anchor}) p->row += rows;
  // With no selection both ends were shifted alike; they are put back to the empty position.
  if (!HasSelection()) m_selStart = m_selEnd = {};
  RowsAdded();
}

void CLogView::ScrollToEnd() {
  size_t rows = m_log.RowCount();
  size_t page = static_cast<size_t>(linesPerPage());
  // The last page is shown in full; for example 100 rows with a 21-row page give top 79, and a log
  // shorter than a page gives 0.
  m_top = rows > page ? rows - page : 0;
  UpdateScrollBars();
  Refresh();
}

void CLogView::SetTop(size_t top) {
  size_t rows = m_log.RowCount();
  size_t page = static_cast<size_t>(linesPerPage());
  size_t maxTop = rows > page ? rows - page : 0;
  // Clamps any requested top, including RowCount for the Bottom scroll, so the last page is never
  // left short.
  m_top = std::min(top, maxTop);
  UpdateScrollBars();
  Refresh();
}

void CLogView::Unlock() {
  if (!m_log.locked()) return;
  m_log.SetLocked(false);
  // The frame is told only when Lock really turns off.
  if (onLockChanged) onLockChanged();
}

void CLogView::UpdateScrollBars() {
  // The row count is capped at 2^30 to fit the int scrollbar API.
  int rows = static_cast<int>(std::min<size_t>(m_log.RowCount(), 1 << 30));
  SetScrollbar(wxVERTICAL, static_cast<int>(m_top), linesPerPage(), rows);
  int cols = std::max(1, (GetClientSize().GetWidth() - kMargin) / m_charW);
  // The horizontal range is the longest row, no more than kMaxDrawn characters, against the
  // visible columns.
  int maxLen = static_cast<int>(std::min<size_t>(m_log.MaxRowLength(), kMaxDrawn));
  SetScrollbar(wxHORIZONTAL, static_cast<int>(m_hpos), cols, maxLen);
}

wxString CLogView::RowText(size_t row) const {
  std::string buf;
  return Decode(m_log.Row(row, buf, kMaxDrawn));
}

// Counts decoded characters, the same units as caret and selection columns.
size_t CLogView::RowLength(size_t row) const { return RowText(row).length(); }

void CLogView::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetFont(m_font);
  dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
  // Until a log is shown, only the message is drawn.
  if (m_log.state() != TailState::Shown) {
    dc.SetTextForeground(*wxBLACK);
    dc.SetTextBackground(*wxWHITE);
    dc.DrawText(m_message, kMargin, kMargin);
    return;
  }
  const int height = GetClientSize().GetHeight();
  const int x0 = kMargin - static_cast<int>(m_hpos) * m_charW;
  std::string buf;
  size_t rows = m_log.RowCount();
  for (size_t row = m_top, y = kMargin; row < rows && static_cast<int>(y) < height; ++row, y += m_charH) {
    std::string_view bytes = m_log.Row(row, buf, kMaxDrawn);
    // The colour comes from the raw bytes, before Decode changes any control characters.
    Rgb c = LevelColour(tw::EventLevelLetter(bytes));
    wxString text = Decode(bytes);
    const wxColour colour(c.r, c.g, c.b);
    // Up to three pieces: before, inside and after the selection.
    size_t selFrom = text.length(), selTo = text.length();
    // Rows strictly between the selection's first and last rows are selected in full; the end rows
    // are cut at their columns, clamped to the text. For example on "abcdef" with columns 2 to 4
    // the pieces are "ab", "cd" (white on black) and "ef".
    if (HasSelection() && row >= m_selStart.row && row <= m_selEnd.row) {
      selFrom = row == m_selStart.row ? std::min(m_selStart.column, text.length()) : 0;
      selTo = row == m_selEnd.row ? std::min(m_selEnd.column, text.length()) : text.length();
    }
    int x = x0;
    auto piece = [&](size_t from, size_t to, bool selected) {
      if (to <= from) return;
      wxString part = text.Mid(from, to - from);
      dc.SetTextForeground(selected ? *wxWHITE : colour);
      dc.SetTextBackground(selected ? *wxBLACK : *wxWHITE);
      dc.DrawText(part, x, static_cast<int>(y));
      // Each piece starts where the measured width of the previous one ended.
      x += dc.GetTextExtent(part).GetWidth();
    };
    piece(0, selFrom, false);
    piece(selFrom, selTo, true);
    piece(selTo, text.length(), false);
    // Only a row that filled the whole kMaxDrawn buffer can be longer, so only then is its full
    // byte count asked for.
    if (bytes.size() == kMaxDrawn) {
      const uint64_t all = m_log.RowBytes(row);
      if (all > kMaxDrawn) {
        const wxString mark = wxString::FromUTF8(" " + CutRowMark(kMaxDrawn, all) + " ");
        const wxSize size = dc.GetTextExtent(mark);
        // The mark is right-aligned to the view's edge but never starts left of the margin.
        const int mx = std::max(kMargin, GetClientSize().GetWidth() - size.GetWidth());
        dc.SetTextForeground(*wxBLACK);
        dc.SetTextBackground(kCutMarkBack);
        dc.DrawText(mark, mx, static_cast<int>(y));
      }
    }
  }
  // The caret is a vertical line at its cell, drawn only while the view has focus and there is at
  // least one row.
  if (HasFocus() && rows > 0) {
    int cx = kMargin + (static_cast<int>(m_caret.column) - static_cast<int>(m_hpos)) * m_charW;
    int cy = kMargin + (static_cast<int>(m_caret.row) - static_cast<int>(m_top)) * m_charH;
    dc.SetPen(*wxBLACK_PEN);
    dc.DrawLine(cx, cy, cx, cy + m_charH);
  }
}

void CLogView::OnSize(wxSizeEvent& e) {
  if (m_log.locked()) ScrollToEnd();
  UpdateScrollBars();
  Refresh();
  // Skip lets the default size handling run as well.
  e.Skip();
}

void CLogView::OnScroll(wxScrollWinEvent& e) {
  const size_t page = static_cast<size_t>(linesPerPage());
  const wxEventType t = e.GetEventType();
  if (e.GetOrientation() == wxHORIZONTAL) {
    size_t cols = static_cast<size_t>(std::max(1, (GetClientSize().GetWidth() - kMargin) / m_charW));
    // Horizontal scrolling leaves Lock alone and moves by characters; a page is the visible
    // columns.
    if (t == wxEVT_SCROLLWIN_LINEUP && m_hpos > 0) --m_hpos;
    else if (t == wxEVT_SCROLLWIN_LINEDOWN) ++m_hpos;
    else if (t == wxEVT_SCROLLWIN_PAGEUP) m_hpos = m_hpos > cols ? m_hpos - cols : 0;
    else if (t == wxEVT_SCROLLWIN_PAGEDOWN) m_hpos += cols;
    else if (t == wxEVT_SCROLLWIN_THUMBTRACK || t == wxEVT_SCROLLWIN_THUMBRELEASE) m_hpos = static_cast<size_t>(e.GetPosition());
    else if (t == wxEVT_SCROLLWIN_TOP) m_hpos = 0;
    // Whatever the event, the column is clamped to the longest row, itself no more than kMaxDrawn.
    m_hpos = std::min(m_hpos, std::min<size_t>(m_log.MaxRowLength(), kMaxDrawn));
    UpdateScrollBars();
    Refresh();
    return;
  }
  // Any vertical scroll turns Lock off and cancels a pending Ctrl+End, so the view stops following
  // the end.
  Unlock();
  m_endPending = false;
  size_t top = m_top;
  if (t == wxEVT_SCROLLWIN_LINEUP) top = top > 0 ? top - 1 : 0;
  else if (t == wxEVT_SCROLLWIN_LINEDOWN) top += 1;
  else if (t == wxEVT_SCROLLWIN_PAGEUP) top = top > page ? top - page : 0;
  else if (t == wxEVT_SCROLLWIN_PAGEDOWN) top += page;
  else if (t == wxEVT_SCROLLWIN_THUMBTRACK || t == wxEVT_SCROLLWIN_THUMBRELEASE) top = static_cast<size_t>(e.GetPosition());
  else if (t == wxEVT_SCROLLWIN_TOP) top = 0;
  else if (t == wxEVT_SCROLLWIN_BOTTOM) top = m_log.RowCount();
  SetTop(top);
}

void CLogView::OnWheel(wxMouseEvent& e) {
  Unlock();
  m_endPending = false;
  // Three rows per wheel delta, turning away from the user scrolling up; for example a rotation of
  // 120 with a delta of 120 gives -3. A rotation smaller than one delta moves nothing.
  int lines = -e.GetWheelRotation() / std::max(1, e.GetWheelDelta()) * 3;
  size_t top = m_top;
  if (lines < 0) top = top > static_cast<size_t>(-lines) ? top - static_cast<size_t>(-lines) : 0;
  else top += static_cast<size_t>(lines);
  SetTop(top);
}

void CLogView::OnKey(wxKeyEvent& e) {
  CaretKey key;
  switch (e.GetKeyCode()) {
    case WXK_LEFT: key = CaretKey::Left; break;
    case WXK_RIGHT: key = CaretKey::Right; break;
    case WXK_UP: key = CaretKey::Up; break;
    case WXK_DOWN: key = CaretKey::Down; break;
    case WXK_PAGEUP: key = CaretKey::PageUp; break;
    case WXK_PAGEDOWN: key = CaretKey::PageDown; break;
    case WXK_HOME: key = CaretKey::Home; break;
    case WXK_END: key = CaretKey::End; break;
    // Keys other than caret keys go on to other handlers.
    default: e.Skip(); return;  // the selection stays
  }
  // The rows after the first ones of an older log are still being
  // indexed: Ctrl+End goes on to the end once they are in.
  m_endPending = key == CaretKey::End && e.ControlDown() && !m_log.complete();
  ApplyKey(key, e.ControlDown(), e.ShiftDown());
}

void CLogView::Ticked() {
  // Runs the deferred Ctrl+End once indexing is complete, without Shift, so any selection is
  // cleared.
  if (!m_endPending || !m_log.complete()) return;
  m_endPending = false;
  ApplyKey(CaretKey::End, true, false);
}

void CLogView::ApplyKey(CaretKey key, bool ctrl, bool shift) {
  const size_t rows = m_log.RowCount();
  // With no rows there is nowhere for the caret to go, so keys are ignored.
  if (rows == 0) return;
  ViewShape shape;
  shape.rows = rows;
  shape.page = static_cast<size_t>(linesPerPage());
  shape.columns = static_cast<size_t>(std::max(1, (GetClientSize().GetWidth() - kMargin) / m_charW));
  shape.maxLength = std::min<size_t>(m_log.MaxRowLength(), kMaxDrawn);
  // MoveCaret asks for row lengths only when it needs them; each answer decodes that row.
  shape.rowLength = [this](size_t row) { return RowLength(row); };
  const TextPosition before = m_caret;
  CaretMove move = MoveCaret(ViewPlace{m_caret, m_top, m_hpos}, key, ctrl, shape);
  // Lock is turned off when the move says so, before the new place is stored.
  if (move.unlock) Unlock();
  m_caret = move.place.caret;
  m_top = move.place.top;
  m_hpos = move.place.hpos;
  if (shift) {
    // The anchor is the caret before the first shifted move only; later shifted moves keep it, so
    // the selection grows or shrinks from that point.
    if (!HasSelection()) m_anchor = before;
    // Orders the two ends by row, then column, so m_selStart is always the earlier one whichever
    // way the caret went.
    auto [a, b] = std::minmax(m_anchor, m_caret, [](const TextPosition& x, const TextPosition& y) {
      return x.row != y.row ? x.row < y.row : x.column < y.column;
    });
    m_selStart = a;
    m_selEnd = b;
  } else {
    m_selStart = m_selEnd = {};
  }
  UpdateScrollBars();
  Refresh();
}

TextPosition CLogView::PositionAt(const wxPoint& p) const {
  size_t rows = m_log.RowCount();
  if (rows == 0) return {};
  // The row under the pointer, clamped to the last row; a point in the top margin counts as row 0.
  int r = std::max(0, (p.y - kMargin) / m_charH);
  size_t row = std::min(rows - 1, m_top + static_cast<size_t>(r));
  // Adding half a cell rounds to the nearest character boundary; for example with 8-pixel cells,
  // 13 pixels past the margin gives (13 + 4) / 8 = column 2. The column is then clamped to the
  // row's length.
  int c = std::max(0, (p.x - kMargin + m_charW / 2) / m_charW);
  size_t col = std::min(RowLength(row), m_hpos + static_cast<size_t>(c));
  return {row, col};
}

void CLogView::OnLeftDown(wxMouseEvent& e) {
  SetFocus();
  m_endPending = false;
  // A Ctrl-drag moves the window even when no log is shown; the selection is left as it is.
  if (e.ControlDown()) {
    m_drag = Drag::MovingWindow;
    m_dragScreen = ClientToScreen(e.GetPosition());
    CaptureMouse();
    return;
  }
  if (m_log.state() != TailState::Shown) return;
  m_selStart = m_selEnd = {};
  // A click puts the caret and the anchor at the point and clears the selection; dragging grows it
  // from there.
  m_caret = m_anchor = PositionAt(e.GetPosition());
  m_drag = Drag::Selecting;
  CaptureMouse();
  Refresh();
}

void CLogView::OnMotion(wxMouseEvent& e) {
  if (m_drag == Drag::MovingWindow) {
    // Screen coordinates are used because the view moves with the frame, so client coordinates
    // would not follow the pointer. The frame moves by the pointer's change since the last motion
    // event.
    const wxPoint now = ClientToScreen(e.GetPosition());
    if (wxWindow* frame = wxGetTopLevelParent(this)) frame->Move(frame->GetPosition() + (now - m_dragScreen));
    m_dragScreen = now;
    return;
  }
  if (m_drag != Drag::Selecting) return;
  m_caret = PositionAt(e.GetPosition());
  auto [a, b] = std::minmax(m_anchor, m_caret, [](const TextPosition& x, const TextPosition& y) {
    return x.row != y.row ? x.row < y.row : x.column < y.column;
  });
  m_selStart = a;
  m_selEnd = b;
  Refresh();
}

void CLogView::OnLeftUp(wxMouseEvent&) {
  const Drag ended = m_drag;
  m_drag = Drag::None;
  if (HasCapture()) ReleaseMouse();
  if (ended != Drag::Selecting) return;
  // A click with no drag leaves both ends at the same position, which is reset to the empty one.
  if (m_selStart == m_selEnd) m_selStart = m_selEnd = {};
  Refresh();
}

void CLogView::OnRightDown(wxMouseEvent& e) {
  // The frame builds the context menu (it knows the commands).
  wxContextMenuEvent menu(wxEVT_CONTEXT_MENU, GetId(), ClientToScreen(e.GetPosition()));
  // The event carries this view as its source and goes through this window's handlers first, then
  // up to the frame.
  menu.SetEventObject(this);
  ProcessWindowEvent(menu);
}

std::string CLogView::SelectedText() const {
  if (!HasSelection()) return {};
  std::string out;
  // Rows are joined with CRLF, with none after the last. The text is the decoded text, so control
  // bytes come out as '.', tabs as spaces, and a row longer than kMaxDrawn only up to its cut.
  for (size_t row = m_selStart.row; row <= m_selEnd.row; ++row) {
    wxString text = RowText(row);
    size_t from = row == m_selStart.row ? m_selStart.column : 0;
    size_t to = row == m_selEnd.row ? m_selEnd.column : text.length();
    out += text.Mid(from, to > from ? to - from : 0).utf8_string();
    if (row != m_selEnd.row) out += "\r\n";
  }
  return out;
}

void CLogView::ShowHit(const FindHit& hit) {
  m_selStart = {hit.row, hit.column};
  m_selEnd = {hit.row, hit.column + hit.length};
  // The hit is selected in full and the caret is put at its end.
  m_caret = m_selEnd;
  size_t page = static_cast<size_t>(linesPerPage());
  size_t top = ScrollTopFor(hit.row, m_top, page);
  // Lock turns off only when the hit needs a scroll; a hit already on the page leaves the view and
  // Lock alone.
  if (top != m_top) {
    Unlock();
    SetTop(top);
  }
  Refresh();
}
