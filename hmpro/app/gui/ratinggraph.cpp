// RatingGraphCtrl: painting and dragging the band borders.
#include "ratinggraph.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/settings.h>

namespace {

// Bands take their colour from the Enabled shade.
wxColour Colour(int band) {
  BandColour c = BandColourFor(band, BandShade::Enabled);
  return wxColour(c.r, c.g, c.b);
}

}  // namespace

// With wxBG_STYLE_PAINT, OnPaint clears and draws the whole background itself through a buffered
// DC. wxFULL_REPAINT_ON_RESIZE redraws all of it after each resize.
RatingGraphCtrl::RatingGraphCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxControl(parent, id, pos, size, wxBORDER_SUNKEN | wxFULL_REPAINT_ON_RESIZE) {
  SetName("RatingGraphCtrl");
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  // The desktop's font, a size smaller (8 points beside a 10-point
  // desktop), and room for the bands above its numbers.
  m_font = GetFont().Scaled(kFontScale);
  wxClientDC dc(this);
  dc.SetFont(m_font);
  // The given width is kept. The height is at least kHeightInDigits heights of a "0" in the
  // graph's font.
  SetMinSize(wxSize(size.x, std::max(size.y, kHeightInDigits * dc.GetTextExtent("0").y)));
  Bind(wxEVT_PAINT, &RatingGraphCtrl::OnPaint, this);
  Bind(wxEVT_SIZE, &RatingGraphCtrl::OnSize, this);
  Bind(wxEVT_LEFT_DOWN, &RatingGraphCtrl::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &RatingGraphCtrl::OnLeftUp, this);
  Bind(wxEVT_MOTION, &RatingGraphCtrl::OnMotion, this);
  Bind(wxEVT_LEFT_DCLICK, &RatingGraphCtrl::OnDoubleClick, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &RatingGraphCtrl::OnCaptureLost, this);
  UpdateGeometry();
}

// Moves a border from code and repaints. onBordersChanged is not called here; only the end of a
// drag calls it.
void RatingGraphCtrl::SetBorder(int index, float value) {
  m_model.SetBorder(index, value);
  Refresh();
}

// The model receives the client area and the size of one digit, from which it places the frame,
// the scale and the borders.
void RatingGraphCtrl::UpdateGeometry() {
  wxClientDC dc(this);
  dc.SetFont(m_font);
  wxSize zero = dc.GetTextExtent("0");
  wxSize client = GetClientSize();
  m_model.SetGeometry(0, 0, client.x, client.y, zero.x, zero.y);
}

void RatingGraphCtrl::OnSize(wxSizeEvent& e) {
  UpdateGeometry();
  Refresh();
  e.Skip();
}

void RatingGraphCtrl::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetFont(m_font);
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  // The geometry is refreshed on each paint as well as on each size event.
  UpdateGeometry();
  const BandGraphModel& m = m_model;
  const int lm = m.leftMargin(), base = m.baseLine(), top = BandGraphModel::kTop;
  dc.SetTextForeground(*wxBLACK);

  // The frame and the scale.
  dc.SetPen(*wxBLACK_PEN);
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(lm, top, m.frameRight() - lm, base - top);
  // Eleven ticks for the values 0 to 10, each with its number centred below it.
  for (int i = 0; i <= 10; ++i) {
    int x = m.XForValue(static_cast<float>(i));
    dc.DrawLine(x, base - 1, x, base + 2);
    wxString n = wxString::Format("%d", i);
    wxSize ext = dc.GetTextExtent(n);
    dc.DrawText(n, x - ext.x / 2, base + 2);
  }

  // The bands, then the borders between them.
  dc.SetPen(*wxTRANSPARENT_PEN);
  for (int k = 1; k <= kBandCount; ++k) {
    // Band 1 starts at the left margin. Band k starts one pixel right of border k-2 and ends at
    // border k-1, and a band with no width is skipped.
    int from = k == 1 ? lm : m.XForValue(m.GetBorder(k - 2)) + 1;
    int to = m.XForValue(m.GetBorder(k - 1));
    if (to - from <= 0 || base - 10 <= 0) continue;
    dc.SetBrush(wxBrush(Colour(k)));
    dc.DrawRectangle(from, top + 1, to - from, base - 10);
  }
  dc.SetPen(*wxBLACK_PEN);
  // The black lines are drawn over the bands, one for each of the kBandCount-1 borders between
  // them.
  for (int k = 0; k < kBandCount - 1; ++k) {
    int x = m.XForValue(m.GetBorder(k));
    dc.DrawLine(x, top, x, base);
  }

  // The value of the border being dragged.
  if (m.dragged() >= 0) {
    wxString label = wxString::Format("%.1f", static_cast<double>(m.GetBorder(m.dragged())));
    wxSize ext = dc.GetTextExtent(label);
    int x = m.XForValue(m.GetBorder(m.dragged()));
    int w = ext.x + 4, h = ext.y + 2;
    int left = x + 4;
    // The label moves left of the border when it would cross the frame. With x 400, a width of 30
    // and a frame right edge of 420, 404+30 passes 420, so it starts at 368.
    if (left + w > m.frameRight()) left = x - 2 - w;
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT)));
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK)));
    dc.DrawRectangle(left, 10, w, h);
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
    dc.DrawText(label, left + 2, 11);
  }
}

// Holds x inside the dragged border's range. std::max keeps hi at least lo, since std::clamp
// requires lo not above hi.
int RatingGraphCtrl::ConfineX(int x) const {
  int lo = 0, hi = 0;
  m_model.DragRange(m_model.dragged(), lo, hi);
  return std::clamp(x, lo, std::max(lo, hi));
}

// A click that misses every border is skipped on. A hit starts the drag and captures the mouse, so
// moves and the release outside the control still arrive here.
void RatingGraphCtrl::OnLeftDown(wxMouseEvent& e) {
  int hit = m_model.HitBorder(e.GetX(), e.GetY());
  if (hit < 0) {
    e.Skip();
    return;
  }
  m_model.StartDrag(hit);
  if (!HasCapture()) CaptureMouse();
  SetCursor(wxCursor(wxCURSOR_SIZEWE));
  m_model.MoveBorder(hit, ConfineX(e.GetX()));
  Refresh();
}

void RatingGraphCtrl::OnMotion(wxMouseEvent& e) {
  if (m_model.dragged() >= 0) {
    m_model.MoveBorder(m_model.dragged(), ConfineX(e.GetX()));
    Refresh();
    return;
  }
  SetCursor(m_model.HitBorder(e.GetX(), e.GetY()) >= 0 ? wxCursor(wxCURSOR_SIZEWE) : wxNullCursor);
}

// The release sets the border's final position, ends the drag and then reports the change.
void RatingGraphCtrl::OnLeftUp(wxMouseEvent& e) {
  if (m_model.dragged() < 0) {
    e.Skip();
    return;
  }
  if (HasCapture()) ReleaseMouse();
  SetCursor(wxNullCursor);
  m_model.MoveBorder(m_model.dragged(), ConfineX(e.GetX()));
  m_model.EndDrag();
  Refresh();
  if (onBordersChanged) onBordersChanged();
}

// A lost capture ends the drag where the last move left it and still reports the change.
void RatingGraphCtrl::OnCaptureLost(wxMouseCaptureLostEvent&) {
  if (m_model.dragged() < 0) return;
  m_model.EndDrag();
  SetCursor(wxNullCursor);
  Refresh();
  if (onBordersChanged) onBordersChanged();
}

// Only a positive band from BandAt is passed on to onBandActivated.
void RatingGraphCtrl::OnDoubleClick(wxMouseEvent& e) {
  int band = m_model.BandAt(e.GetX());
  if (band > 0 && onBandActivated) onBandActivated(band);
}
