// The Find and Filter dialogs.
#include "finddialogs.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "eventfilter.h"
#include "helpservice.h"
#include "viewerids.h"

namespace {

// Turns UTF-8 history strings into combo box items, in the same order.
wxArrayString Items(const std::vector<std::string>& history) {
  wxArrayString items;
  for (const auto& h : history) items.Add(wxString::FromUTF8(h));
  return items;
}

// One entry per filter check box; index 5 is "All", which UpdateTypeBoxes and the constructor rely
// on.
const struct {
  int id;
  const char* label;
  TypeFlag flag;
} kTypeBoxes[] = {
    {kIdInfo, "Info", TypeFlag::Info},       {kIdWarning, "Warning", TypeFlag::Warning},
    {kIdError, "Error", TypeFlag::Error},    {kIdIO, "I/O", TypeFlag::IO},
    {kIdSystem, "System", TypeFlag::System}, {kIdAll, "All", TypeFlag::All},
};

}  // namespace

FindDialog::FindDialog(wxWindow* parent, const std::string& text, const std::vector<std::string>& history)
    : CCSDialog(parent, wxID_ANY, "Find") {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(this, wxID_ANY, "Find what:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  m_text = new wxComboBox(this, kIdFindBox, wxString::FromUTF8(text), wxDefaultPosition, wxSize(240, -1),
                          Items(history), wxCB_DROPDOWN);
  row->Add(m_text, 1);
  sizer->Add(row, 0, wxEXPAND | wxALL, 8);
  auto* box = new wxStaticBoxSizer(wxHORIZONTAL, this, "Direction");
  // wxRB_GROUP on the first radio button created starts the group, so Down and Up exclude each
  // other.
  m_down = new wxRadioButton(box->GetStaticBox(), 1018, "Down", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  box->Add(new wxRadioButton(box->GetStaticBox(), 1019, "Up"), 0, wxALL, 4);
  // Down is created first for the group but inserted at position 0, so it is shown before Up.
  box->Insert(0, m_down, 0, wxALL, 4);
  m_down->SetValue(true);
  sizer->Add(box, 0, wxLEFT | wxRIGHT, 8);
  sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL | wxHELP), 0, wxEXPAND | wxALL, 8);
  SetSizerAndFit(sizer);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnContextHelp(); }, wxID_HELP);
  // The text has the keys once the dialog is up.
  CallAfter([this] { m_text->SetFocus(); });
}

std::string FindDialog::text() const { return m_text->GetValue().utf8_string(); }
FindDirection FindDialog::direction() const { return m_down->GetValue() ? FindDirection::Down : FindDirection::Up; }
void FindDialog::OnContextHelp() {
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->ContextHelp(kFindHelpTopic);
}

FilterDialog::FilterDialog(wxWindow* parent, unsigned flags, const std::vector<std::string>& history)
    : CCSDialog(parent, wxID_ANY, "Filter") {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* boxes = new wxBoxSizer(wxHORIZONTAL);
  // Each box starts ticked when its bit is set in flags; for example a flags value holding only
  // the Error and IO bits ticks just those two.
  for (size_t i = 0; i < std::size(kTypeBoxes); ++i) {
    m_boxes[i] = new wxCheckBox(this, kTypeBoxes[i].id, kTypeBoxes[i].label);
    m_boxes[i]->SetValue((flags & static_cast<unsigned>(kTypeBoxes[i].flag)) != 0);
    boxes->Add(m_boxes[i], 0, wxALL, 4);
  }
  sizer->Add(boxes, 0, wxALL, 4);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(this, wxID_ANY, "Filter:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  // The text starts empty: OK without one clears the filter.
  m_text = new wxComboBox(this, kIdFilterBox, "", wxDefaultPosition, wxSize(240, -1), Items(history), wxCB_DROPDOWN);
  row->Add(m_text, 1);
  sizer->Add(row, 0, wxEXPAND | wxALL, 8);
  sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL | wxHELP), 0, wxEXPAND | wxALL, 8);
  SetSizerAndFit(sizer);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnContextHelp(); }, wxID_HELP);
  // Only the "All" box changes what is enabled, so it is the only one bound.
  m_boxes[5]->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateTypeBoxes(); });
  // Run once so the enabled state matches the starting flags.
  UpdateTypeBoxes();
  CallAfter([this] { m_text->SetFocus(); });
}

void FilterDialog::UpdateTypeBoxes() {
  // While "All" is ticked the five single-type boxes are greyed out; their ticks are kept, not
  // cleared.
  bool all = m_boxes[5]->GetValue();
  for (int i = 0; i < 5; ++i) m_boxes[i]->Enable(!all);
}

// Every ticked box adds its bit, disabled ones included, so with "All" ticked the result can still
// carry the bits of single types ticked earlier.
unsigned FilterDialog::flags() const {
  unsigned flags = 0;
  for (size_t i = 0; i < std::size(kTypeBoxes); ++i)
    if (m_boxes[i]->GetValue()) flags |= static_cast<unsigned>(kTypeBoxes[i].flag);
  return flags;
}

std::string FilterDialog::text() const { return m_text->GetValue().utf8_string(); }
void FilterDialog::OnContextHelp() {
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->ContextHelp(kFilterHelpTopic);
}
