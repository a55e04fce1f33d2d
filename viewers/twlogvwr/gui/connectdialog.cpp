// RemoteConnectDialog: laying out the fields, greying what does not apply
// and checking them on OK.
#include "connectdialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "helpservice.h"

namespace {

// One entry per event-type check box, in display order; the index into this table is also the
// index into m_types, which has room for its six entries.
const struct {
  int id;
  const char* label;
  RemoteTypeBit bit;
} kTypes[] = {
    {kIdConnectInfo, "Info", kRemoteInfo},       {kIdConnectWarning, "Warning", kRemoteWarning},
    {kIdConnectError, "Error", kRemoteError},    {kIdConnectIO, "I/O", kRemoteIO},
    {kIdConnectSystem, "System", kRemoteSystem}, {kIdConnectAll, "All", kRemoteAll},
};

// The up-down control's range.
constexpr int kSpinLowest = 1, kSpinHighest = 32000;

}  // namespace

RemoteConnectDialog::RemoteConnectDialog(wxWindow* parent, RemoteConnectForm& form)
    : CCSDialog(parent, wxID_ANY, kConnectCaption), m_form(form) {
  // Two columns, label then field; column 1 grows so the address, password and port fields stretch
  // with the dialog.
  auto* grid = new wxFlexGridSizer(2, 6, 6);
  grid->AddGrowableCol(1);
  grid->Add(new wxStaticText(this, wxID_ANY, "Address:"), 0, wxALIGN_CENTER_VERTICAL);
  wxArrayString history;
  for (const auto& h : form.history()) history.Add(wxString::FromUTF8(h));
  m_address = new wxComboBox(this, kIdConnectAddress, wxString::FromUTF8(form.address), wxDefaultPosition,
                             wxSize(220, -1), history, wxCB_DROPDOWN);
  // With any history, the first history entry is selected in the combo box.
  if (!history.empty()) m_address->SetSelection(0);
  grid->Add(m_address, 1, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, "Password:"), 0, wxALIGN_CENTER_VERTICAL);
  m_password = new wxTextCtrl(this, kIdConnectPassword, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
  grid->Add(m_password, 1, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, "Port:"), 0, wxALIGN_CENTER_VERTICAL);
  auto* portRow = new wxBoxSizer(wxHORIZONTAL);
  m_port = new wxTextCtrl(this, kIdConnectPort, wxString::FromUTF8(form.portText), wxDefaultPosition,
                          wxSize(80, -1), 0, wxTextValidator(wxFILTER_DIGITS));
  // Digits only and at most kPortDigits of them; whether the number is a usable port is left to
  // the form's Accept on OK.
  m_port->SetMaxLength(kPortDigits);
  m_spin = new wxSpinButton(this, kIdConnectPortSpin, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL);
  m_spin->SetRange(kSpinLowest, kSpinHighest);
  // The spin button starts at the port only when the text parses and lies in its range; otherwise
  // it keeps its own starting value. For example "8080" sets it to 8080, while "0" or an empty
  // field leaves it alone.
  long port = 0;
  if (m_port->GetValue().ToLong(&port) && port >= kSpinLowest && port <= kSpinHighest)
    m_spin->SetValue(static_cast<int>(port));
  portRow->Add(m_port, 0, wxALIGN_CENTER_VERTICAL);
  portRow->Add(m_spin, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);
  grid->Add(portRow);

  auto* box = new wxStaticBoxSizer(wxHORIZONTAL, this, "Only transfer events of type");
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    // The boxes are children of the static box, as wxStaticBoxSizer expects for the controls it
    // holds.
    m_types[i] = new wxCheckBox(box->GetStaticBox(), kTypes[i].id, kTypes[i].label);
    m_types[i]->SetValue(form.TypeTicked(kTypes[i].bit));
    box->Add(m_types[i], 0, wxALL, 4);
    // Every box change is written into the form first, because UpdateControls decides what to
    // enable from the form, not from the controls.
    m_types[i]->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
      ReadBack();
      UpdateControls();
    });
  }

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(grid, 0, wxEXPAND | wxALL, 10);
  sizer->Add(box, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL | wxHELP), 0, wxEXPAND | wxALL, 10);
  SetSizerAndFit(sizer);

  // Typing and picking from the history both go through the form, so the OK button follows the
  // address as it is edited.
  m_address->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    ReadBack();
    UpdateControls();
  });
  m_address->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) {
    ReadBack();
    UpdateControls();
  });
  // ChangeValue sends no text event; the new port reaches the form at the next ReadBack, at the
  // latest on OK.
  m_spin->Bind(wxEVT_SPIN, [this](wxSpinEvent& e) { m_port->ChangeValue(wxString::Format("%d", e.GetPosition())); });
  Bind(wxEVT_BUTTON, &RemoteConnectDialog::OnOk, this, wxID_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnContextHelp(); }, wxID_HELP);
  UpdateControls();
  m_address->SetFocus();
}

// Copies every control into the form; it must run before anything asks the form for a verdict or
// for what to enable.
void RemoteConnectDialog::ReadBack() {
  m_form.address = m_address->GetValue().utf8_string();
  m_form.password = m_password->GetValue().utf8_string();
  m_form.portText = m_port->GetValue().utf8_string();
  for (size_t i = 0; i < std::size(kTypes); ++i) m_form.SetType(kTypes[i].bit, m_types[i]->GetValue());
}

void RemoteConnectDialog::UpdateControls() {
  if (wxWindow* ok = FindWindow(wxID_OK)) ok->Enable(m_form.OkEnabled());
  // The "All" box stays enabled; only the five single-type boxes follow the form's
  // TypeBoxesEnabled.
  for (size_t i = 0; i < std::size(kTypes); ++i)
    if (kTypes[i].bit != kRemoteAll) m_types[i]->Enable(m_form.TypeBoxesEnabled());
}

void RemoteConnectDialog::OnOk(wxCommandEvent&) {
  ReadBack();
  m_password->ChangeValue("");  // the control keeps no copy
  // Accepted closes the dialog with OK; any other verdict leaves it open.
  switch (m_form.Accept()) {
    case RemoteConnectForm::Verdict::Accepted: EndModal(wxID_OK); return;
    // The password control was emptied above, so it is refilled from the form to let the user
    // correct the port without typing the password again.
    case RemoteConnectForm::Verdict::BadPort:
      wxMessageBox(kBadPortText, kConnectCaption, wxOK | wxICON_WARNING, this);
      m_password->ChangeValue(wxString::FromUTF8(m_form.password));
      m_port->SetFocus();
      return;
    // The dialog stays open and shows no message; the password control stays empty.
    case RemoteConnectForm::Verdict::NoAddress: return;
  }
}

void RemoteConnectDialog::OnContextHelp() {
  // Does nothing when no help service is current.
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->ContextHelp(kConnectHelpTopic);
}
