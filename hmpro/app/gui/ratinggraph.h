// RatingGraphCtrl: the Rating page's graph of the five bands over the
// scale 0 to 10, whose four inner borders the user drags. It shows a
// BandGraphModel; the page reads the borders from it.
#pragma once

#include <functional>

#include <wx/control.h>

#include "bandgraph.h"

class RatingGraphCtrl : public wxControl {
 public:
  RatingGraphCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);

  float GetBorder(int index) const { return m_model.GetBorder(index); }
  void SetBorder(int index, float value);
  const BandGraphModel& model() const { return m_model; }

  // A drag ended (the page marks itself modified and updates its buttons).
  std::function<void()> onBordersChanged;
  // A double-click on a band (1-5).
  std::function<void(int band)> onBandActivated;

 private:
  void UpdateGeometry();
  void OnPaint(wxPaintEvent&);
  void OnSize(wxSizeEvent&);
  void OnLeftDown(wxMouseEvent&);
  void OnLeftUp(wxMouseEvent&);
  void OnMotion(wxMouseEvent&);
  void OnDoubleClick(wxMouseEvent&);
  void OnCaptureLost(wxMouseCaptureLostEvent&);
  // Keeps a point within the dragged border's range, as the cursor would
  // be kept.
  int ConfineX(int x) const;

  BandGraphModel m_model;
  static constexpr float kFontScale = 0.8f;
  static constexpr int kHeightInDigits = 8;
  wxFont m_font;
};
