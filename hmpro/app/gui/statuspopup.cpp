// StatusPopup: the small topmost window that shows what the current
// collection does.
#include "statuspopup.h"

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/settings.h>

namespace {
constexpr const char* kProduct = "Hollowmere Pro";
}

wxBEGIN_EVENT_TABLE(StatusPopup, wxFrame)
  EVT_PAINT(StatusPopup::OnPaint)
wxEND_EVENT_TABLE()

StatusPopup::StatusPopup(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, wxEmptyString, wxPoint(0, 0), wxSize(10, 10),
              wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP | wxBORDER_SIMPLE | wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT),
      m_normal(wxFontInfo(8).Family(wxFONTFAMILY_SWISS)),
      m_title(wxFontInfo(8).Family(wxFONTFAMILY_SWISS).Bold()) {
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK));
  // Size: the wider of the product name and twenty X's, two lines high.
  wxClientDC dc(this);
  dc.SetFont(m_title);
  wxSize title = dc.GetTextExtent(kProduct);
  dc.SetFont(m_normal);
  wxSize line = dc.GetTextExtent(wxString('X', 20));
  m_titleHeight = title.GetHeight();
  int w = std::max(title.GetWidth(), line.GetWidth()) + 4;
  int h = title.GetHeight() + line.GetHeight() + 4;
  // There is no taskbar to hang from here: the screen's bottom-right corner.
  wxRect screen = wxDisplay(0u).GetGeometry();
  SetSize(screen.GetRight() + 1 - 8 - w, screen.GetBottom() + 1 - 8 - h, w, h);
}

void StatusPopup::SetStatusText(const wxString& text) {
  m_text = text;
  Refresh(true);
}

void StatusPopup::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  dc.SetBackgroundMode(wxTRANSPARENT);
  dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
  dc.SetFont(m_title);
  dc.DrawText(kProduct, 2, 0);
  dc.SetFont(m_normal);
  dc.DrawText(m_text, 2, m_titleHeight);
}
