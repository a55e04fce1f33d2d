// BandButton: a push button in its rating band's colour (the darker
// colour when disabled) whose caption sums up the band's actions. A click
// sends wxEVT_BUTTON with its id.
#pragma once

#include <wx/control.h>

class BandButton : public wxControl {
 public:
  BandButton(wxWindow* parent, wxWindowID id, int band, const wxSize& size);
  void SetCaption(const wxString& caption);
  const wxString& caption() const { return m_caption; }
  int band() const { return m_band; }

 private:
  void OnPaint(wxPaintEvent&);
  void OnLeftDown(wxMouseEvent&);
  void OnLeftUp(wxMouseEvent&);
  void OnCaptureLost(wxMouseCaptureLostEvent&);
  bool AcceptsFocus() const override { return true; }
  void DoEnable(bool enable) override;

  int m_band;
  wxString m_caption;
  bool m_pressed = false;
  static constexpr float kFontScale = 0.9f;
  static constexpr int kTextMargin = 10;
  wxFont m_font;
};
