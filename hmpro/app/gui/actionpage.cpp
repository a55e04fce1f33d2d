// CActionPageV2: the band graph and buttons over the Rating page's model.
#include "actionpage.h"

#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "actionsdialog.h"
#include "bandbutton.h"
#include "ratinggraph.h"

// Builds the intro, the graph and one BandButton per band 1..kBandCount; each button gets id
// IDC_BAND1 + band - 1 (band 3 gives 2072) and sits at index band - 1. A click opens that band's
// Actions dialog with the page as parent.
CActionPageV2::CActionPageV2(CCSPropertySheet& sheet) : CCSPropertyPage(sheet) {
  SetName("CActionPageV2");
  auto* outer = new wxBoxSizer(wxVERTICAL);
  auto* intro = new wxStaticText(this, wxID_ANY, kIntroduction);
  intro->Wrap(440);
  outer->Add(intro, 0, wxALL, 10);
  m_graph = new RatingGraphCtrl(this, IDC_RATING_GRAPH, wxDefaultPosition, wxSize(440, 110));
  outer->Add(m_graph, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  outer->AddSpacer(6);
  for (int band = 1; band <= kBandCount; ++band) {
    auto* button = new BandButton(this, IDC_BAND1 + band - 1, band, wxSize(440, 26));
    button->SetCaption("Action...");
    outer->Add(button, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    outer->AddSpacer(3);
    m_buttons[band - 1] = button;
    button->Bind(wxEVT_BUTTON, [this, band](wxCommandEvent&) { OnAction(band, this); });
  }
  SetSizer(outer);
  // A dragged border marks the page modified and works out again which bands' buttons are enabled.
  m_graph->onBordersChanged = [this] {
    SetModified();
    UpdateActionButtons();
  };
  // Activating a band in the graph opens the same dialog, parented on the graph.
  m_graph->onBandActivated = [this](int band) { OnAction(band, m_graph); };
}

void CActionPageV2::InitPage() {
  // The copy starts from the graph's own model; borders are applied only when Load succeeds, and
  // only the kBandCount - 1 borders between bands.
  BandGraphModel borders = m_graph->model();
  if (m_model.Load(borders))
    for (int i = 0; i < kBandCount - 1; ++i) m_graph->SetBorder(i, borders.GetBorder(i));
  for (int band = 1; band <= kBandCount; ++band) UpdateActionCaption(band);
  UpdateActionButtons();
}

void CActionPageV2::OnOK() {
  // A failed save shows an error box and nothing more.
  if (!m_model.Save(m_graph->model()))
    wxMessageBox("The rating bands could not be saved.", "Hollowmere Pro", wxOK | wxICON_ERROR, this);
}

void CActionPageV2::UpdateActionCaption(int band) {
  m_buttons[band - 1]->SetCaption(wxString::FromUTF8(RatingPageModel::CaptionForBand(band)));
}

void CActionPageV2::UpdateActionButtons() {
  for (int band = 1; band <= kBandCount; ++band) m_buttons[band - 1]->Enable(m_graph->model().ButtonEnabled(band));
}

void CActionPageV2::OnAction(int band, wxWindow* parent) {
  const BandGraphModel& m = m_graph->model();
  ActionsDialog dialog(band, m.BandLower(band), m.BandUpper(band), parent);
  // The caption is refreshed only on OK; the dialog has by then written the band's actions itself.
  if (dialog.ShowModal() == wxID_OK) UpdateActionCaption(band);
}
