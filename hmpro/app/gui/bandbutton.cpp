// BandButton: painting and clicks.
#include "bandbutton.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/renderer.h>

#include "bandgraph.h"

namespace {
// Longest caption drawn.
constexpr size_t kMaxCaption = 79;
}  // namespace

BandButton::BandButton(wxWindow* parent, wxWindowID id, int band, const wxSize& size)
    : wxControl(parent, id, wxDefaultPosition, size, wxBORDER_NONE), m_band(band) {
  // The paint background style lets OnPaint draw every pixel itself through the buffered DC, with
  // no separate erase.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // The desktop's font, a little smaller (9 points beside a 10-point
  // desktop), with room above and below it.
  m_font = GetFont().Scaled(kFontScale);
  wxClientDC dc(this);
  dc.SetFont(m_font);
  // The least height is the font's text height for "Ag" plus kTextMargin: text 17 pixels high
  // gives 27, which wins over a requested height of 26.
  SetMinSize(wxSize(size.x, std::max(size.y, dc.GetTextExtent("Ag").y + kTextMargin)));
  Bind(wxEVT_PAINT, &BandButton::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &BandButton::OnLeftDown, this);
  // A double-click goes to the same handler, so a quick second click still presses the button.
  Bind(wxEVT_LEFT_DCLICK, &BandButton::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &BandButton::OnLeftUp, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &BandButton::OnCaptureLost, this);
}

void BandButton::SetCaption(const wxString& caption) {
  // Captions are cut to 79 characters, and the control's label is kept equal to the drawn text.
  m_caption = caption.Left(kMaxCaption);
  SetLabel(m_caption);
  Refresh();
}

void BandButton::DoEnable(bool enable) {
  wxControl::DoEnable(enable);
  // The band colour depends on the enabled state, so every change repaints.
  Refresh();
}

void BandButton::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
  dc.Clear();
  wxRect r = GetClientRect();
  // The native button frame is drawn first; the band colour then fills a rectangle 2 pixels inside
  // it, leaving only the frame's edge visible.
  wxRendererNative::Get().DrawPushButton(this, dc, r, m_pressed ? int(wxCONTROL_PRESSED) : 0);
  bool enabled = IsEnabled();
  BandColour c = BandColourFor(m_band, enabled ? BandShade::Enabled : BandShade::Disabled);
  r.Deflate(2);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxColour(c.r, c.g, c.b)));
  dc.DrawRectangle(r);
  dc.SetFont(m_font);
  dc.SetTextForeground(enabled ? *wxBLACK : wxColour(64, 64, 64));
  wxRect text = r;
  // A pressed caption moves one pixel right and down.
  if (m_pressed) text.Offset(1, 1);
  // The clipper keeps a long caption inside the coloured rectangle.
  wxDCClipper clip(dc, r);
  dc.DrawLabel(m_caption, text, wxALIGN_CENTER);
}

void BandButton::OnLeftDown(wxMouseEvent&) {
  // A disabled button ignores presses, so no capture starts and no click follows.
  if (!IsEnabled()) return;
  m_pressed = true;
  if (!HasCapture()) CaptureMouse();
  Refresh();
}

void BandButton::OnLeftUp(wxMouseEvent& e) {
  if (!m_pressed) return;
  m_pressed = false;
  if (HasCapture()) ReleaseMouse();
  Refresh();
  // The click is sent only when the release falls inside the button; pressing and then dragging
  // off before letting go sends nothing.
  if (GetClientRect().Contains(e.GetPosition())) {
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    ProcessWindowEvent(click);
  }
}

// Losing the mouse capture drops the pressed look and sends no click.
void BandButton::OnCaptureLost(wxMouseCaptureLostEvent&) {
  m_pressed = false;
  Refresh();
}
