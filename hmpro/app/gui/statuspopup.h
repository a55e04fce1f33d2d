// The status pop-up: a small topmost window near the screen's bottom-right
// corner that shows the product name and what the current collection does.
#pragma once

#include <wx/frame.h>
#include <wx/string.h>

class StatusPopup : public wxFrame {
 public:
  explicit StatusPopup(wxWindow* parent);
  void SetStatusText(const wxString& text);
  const wxString& statusText() const { return m_text; }

 private:
  void OnPaint(wxPaintEvent&);

  wxString m_text;
  wxFont m_normal;
  wxFont m_title;
  int m_titleHeight = 0;
  wxDECLARE_EVENT_TABLE();
};
