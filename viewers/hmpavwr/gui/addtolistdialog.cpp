// AddToListDialog: its controls, the OK rule and the append.
#include "addtolistdialog.h"

#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "viewerids.h"

namespace avwr {

// The OK button starts disabled, and only OnChange enables it, so nothing can be added until the
// user types or picks a value and chooses a list.
AddToListDialog::AddToListDialog(wxWindow* parent, const ListedMessage& message)
    : CCSDialog(parent, 140, "Add Info to Hollowmere Pro Lists"), m_model(message) {
  auto* grid = new wxFlexGridSizer(2, 6, 6);
  grid->AddGrowableCol(1);
  grid->Add(new wxStaticText(this, wxID_ANY, "Add:"), 0, wxALIGN_CENTER_VERTICAL);
  wxArrayString values;
  // The drop-down is filled from the model's values for this message, and the user may also type
  // any other text into it.
  for (const std::string& v : m_model.values()) values.Add(wxString::FromUTF8(v));
  m_add = new wxComboBox(this, kIdAddCombo, wxEmptyString, wxDefaultPosition, wxSize(320, -1), values, wxCB_DROPDOWN);
  grid->Add(m_add, 1, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, "To List:"), 0, wxALIGN_CENTER_VERTICAL);
  wxArrayString lists;
  for (const std::string& l : m_model.lists()) lists.Add(wxString::FromUTF8(l));
  m_list = new wxChoice(this, kIdListCombo, wxDefaultPosition, wxDefaultSize, lists);
  grid->Add(m_list, 1, wxEXPAND);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  m_ok = new wxButton(this, wxID_OK, "OK");
  m_ok->Enable(false);
  buttons->Add(m_ok, 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_HELP, "Help"));
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid, 0, wxEXPAND | wxALL, 10);
  top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizerAndFit(top);

  // Typing, picking from the drop-down and choosing a list each rerun the OK rule.
  m_add->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnChange(); });
  m_add->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { OnChange(); });
  m_list->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnChange(); });
  // This handler does not Skip, so the dialog's own OK handling does not run and the dialog closes
  // only through Accept.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Accept(); }, wxID_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnContextHelp(); }, wxID_HELP);
}

void AddToListDialog::OnChange() {
  m_ok->Enable(AddToListModel::OkEnabled(m_add->GetValue().utf8_string(), m_list->GetSelection()));
}

void AddToListDialog::Accept() {
  const std::string text = m_add->GetValue().utf8_string();
  const int list = m_list->GetSelection();
  // Accept is public, so the rule is checked again here instead of relying on the button's state.
  if (!AddToListModel::OkEnabled(text, list)) return;
  // When the write fails, the dialog stays open with the typed text, so the user can try again or
  // cancel.
  if (!m_model.Add(text, list)) {
    wxMessageBox(wxString::FromUTF8("The list could not be written: " + m_model.failure() + "."), "Hollowmere Pro",
                 wxOK | wxICON_ERROR, this);
    return;
  }
  // When the dialog is shown without ShowModal, only the return code is recorded and the dialog
  // stays open.
  if (IsModal())
    EndModal(wxID_OK);
  else
    SetReturnCode(wxID_OK);
}

void AddToListDialog::OnContextHelp() {
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->ContextHelp(kAddToListsHelpTopic);
}

}  // namespace avwr
