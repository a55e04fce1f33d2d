// CGlobalPage: the Settings page's controls over its model.
#include "globalpage.h"

#include <algorithm>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Every spin control starts at its minimum. InitPage later sets the stored values.
wxSpinCtrl* Spin(wxWindow* parent, int id, int min, int max) {
  return new wxSpinCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, min, max, min);
}

}  // namespace

// Only builds the controls. InitPage loads the values and binds the change handlers after filling
// the controls, so filling them cannot mark the page modified.
CGlobalPage::CGlobalPage(CCSPropertySheet& sheet) : CCSPropertyPage(sheet) {
  using M = GlobalSettingsModel;
  auto* outer = new wxBoxSizer(wxVERTICAL);
  auto* intro = new wxStaticText(this, wxID_ANY, kIntroduction);
  intro->Wrap(440);
  outer->Add(intro, 0, wxALL, 10);

  // Three columns: a label or check box, a field, and a unit or an empty spacer. Each row must add
  // exactly three items, or every later item shifts into the wrong column.
  auto* grid = new wxFlexGridSizer(3, 6, 8);
  // label and unit add the same kind of item, a vertically centred static text. They differ only
  // in which column they fill.
  auto label = [&](const char* text) {
    grid->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL);
  };
  auto unit = [&](const char* text) {
    grid->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL);
  };

  label("Listen on &port:");
  auto* portRow = new wxBoxSizer(wxHORIZONTAL);
  m_port = new wxTextCtrl(this, IDC_LISTEN_PORT);
  portRow->Add(m_port, 1, wxEXPAND);
  m_portSpin = new wxSpinButton(this, IDC_LISTEN_PORT_SPIN, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL);
  // Only the buttons are held to the range. The text field beside them can still show a stored
  // port outside it.
  m_portSpin->SetRange(M::kPortMin, M::kPortMax);
  portRow->Add(m_portSpin, 0, wxEXPAND);
  grid->Add(portRow, 0, wxEXPAND);
  // Fills the third column of a row that has no unit.
  grid->AddSpacer(0);

  label("Separa&tor Char:");
  wxArrayString items;
  for (const auto& s : M::SeparatorItems()) items.Add(wxString::FromUTF8(s));
  // An editable drop-down, so a separator that is not among the items can be typed.
  // SetSeparatorText judges the text at OK.
  m_separator = new wxComboBox(this, IDC_SEPARATOR, wxEmptyString, wxDefaultPosition, wxDefaultSize, items,
                               wxCB_DROPDOWN);
  grid->Add(m_separator);
  grid->AddSpacer(0);

  label("Always pass messages &bigger than:");
  m_maxSpamSize = Spin(this, IDC_MAX_SPAM_SIZE, M::kSizeMin, M::kSizeMax);
  grid->Add(m_maxSpamSize);
  unit("K");

  label("&Maximum email collection time:");
  m_maxCollectionTime = Spin(this, IDC_MAX_COLLECTION_TIME, M::kCollectionTimeMin, M::kCollectionTimeMax);
  grid->Add(m_maxCollectionTime);
  unit("secs");

  m_tidy = new wxCheckBox(this, IDC_TIDY, "Clear archi&ve of messages older than");
  grid->Add(m_tidy, 0, wxALIGN_CENTER_VERTICAL);
  m_tidyDays = Spin(this, IDC_TIDY_DAYS, M::kDaysMin, M::kDaysMax);
  grid->Add(m_tidyDays);
  unit("days");

  m_tidyLogs = new wxCheckBox(this, IDC_TIDY_LOGS, "Clear &log files older than");
  grid->Add(m_tidyLogs, 0, wxALIGN_CENTER_VERTICAL);
  m_tidyLogDays = Spin(this, IDC_TIDY_LOG_DAYS, M::kDaysMin, M::kDaysMax);
  grid->Add(m_tidyLogDays);
  unit("days");

  label("Lo&gging:");
  wxArrayString levels;
  for (const auto& s : M::LoggingItems()) levels.Add(wxString::FromUTF8(s));
  m_logging = new wxChoice(this, IDC_LOGGING, wxDefaultPosition, wxDefaultSize, levels);
  grid->Add(m_logging);
  grid->AddSpacer(0);
  outer->Add(grid, 0, wxLEFT | wxRIGHT, 10);
  // What became of a port text that was refused, on a line of its own
  // below the fields (kept for it, so nothing moves when it shows; a text
  // too long for it ends in "...", and Apply and OK show it whole).
  m_portHint = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  // A minimum height of one character line keeps the empty hint's row open. The -1 width leaves
  // the width to wxEXPAND.
  m_portHint->SetMinSize(wxSize(-1, m_portHint->GetCharHeight()));
  outer->Add(m_portHint, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 10);

  m_collectionReport = new wxCheckBox(this, IDC_COLLECTION_REPORT, "Create per collection &report email");
  outer->Add(m_collectionReport, 0, wxLEFT | wxRIGHT | wxTOP, 10);
  m_popupStatus = new wxCheckBox(this, IDC_POPUP_STATUS, "Show popup &status window");
  outer->Add(m_popupStatus, 0, wxALL, 10);
  SetSizer(outer);
}

// m_portValue keeps the stored port as it is. The spin buttons get a copy clamped into their
// range, so a stored port above kPortMax shows in the field while the buttons sit at kPortMax.
void CGlobalPage::InitPage() {
  m_model.Load();
  const GlobalSettingsModel::Values& v = m_model.values();
  m_portValue = v.listenPort;
  m_port->ChangeValue(wxString::Format("%d", m_portValue));
  m_portSpin->SetValue(std::clamp(m_portValue, GlobalSettingsModel::kPortMin, GlobalSettingsModel::kPortMax));
  m_maxSpamSize->SetValue(v.maxSpamSize);
  m_maxCollectionTime->SetValue(v.maxCollectionTime);
  m_collectionReport->SetValue(v.collectionReport != 0);
  m_tidy->SetValue(v.tidy != 0);
  m_tidyDays->SetValue(v.tidyDays);
  m_popupStatus->SetValue(v.popupStatus != 0);
  m_tidyLogs->SetValue(v.tidyLogs != 0);
  m_tidyLogDays->SetValue(v.tidyLogDays);
  // A stored level outside the items leaves the choice with nothing selected. OnOK then keeps the
  // model's level, because GetSelection returns wxNOT_FOUND.
  if (v.logging >= 0 && v.logging < static_cast<int>(GlobalSettingsModel::LoggingItems().size()))
    m_logging->SetSelection(v.logging);
  // The item that is exactly the separator, or the separator as text.
  int sel = m_model.SeparatorSelection();
  // A negative selection means no item matches, so the separator is put in as free text.
  if (sel >= 0)
    m_separator->SetSelection(sel);
  else
    m_separator->ChangeValue(wxString::FromUTF8(m_model.SeparatorText()));

  // Any change from here on enables Apply.
  for (wxCheckBox* c : {m_collectionReport, m_tidy, m_popupStatus, m_tidyLogs})
    c->Bind(wxEVT_CHECKBOX, &CGlobalPage::OnChanged, this);
  // The arrows raise wxEVT_SPINCTRL and typing raises wxEVT_TEXT. Both mark the page modified.
  for (wxSpinCtrl* s : {m_maxSpamSize, m_maxCollectionTime, m_tidyDays, m_tidyLogDays}) {
    s->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { SetModified(); });
    s->Bind(wxEVT_TEXT, &CGlobalPage::OnChanged, this);
  }
  m_port->Bind(wxEVT_TEXT, &CGlobalPage::OnChanged, this);
  // The port text is judged each time the field loses focus. Skip lets the default focus handling
  // go on.
  m_port->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    TakePortEntry();
    e.Skip();
  });
  m_portSpin->Bind(wxEVT_SPIN, [this](wxSpinEvent&) { OnPortSpin(); });
  m_logging->Bind(wxEVT_CHOICE, &CGlobalPage::OnChanged, this);
  m_separator->Bind(wxEVT_COMBOBOX, &CGlobalPage::OnChanged, this);
  m_separator->Bind(wxEVT_TEXT, &CGlobalPage::OnChanged, this);
}

// ReadPortText receives the typed text and the port held so far. When the result is Taken, the
// typed text stays as it is. Otherwise the field is rewritten with the returned port and the hint
// shows the returned note.
void CGlobalPage::TakePortEntry() {
  // The box OnOK shows takes the focus from the field: nothing new is typed.
  if (m_telling) return;
  const auto entry = GlobalSettingsModel::ReadPortText(std::string(m_port->GetValue().ToUTF8()), m_portValue);
  const bool changed = entry.port != m_portValue;
  m_portValue = entry.port;
  // Clamped because m_portValue may lie outside the buttons' range.
  m_portSpin->SetValue(std::clamp(m_portValue, GlobalSettingsModel::kPortMin, GlobalSettingsModel::kPortMax));
  if (entry.entry == GlobalSettingsModel::PortEntry::Taken) {
    // Another port typed in: what the hint said of an earlier text is past.
    if (changed) ClearPortNote();
    return;
  }
  // ChangeValue raises no wxEVT_TEXT, so restoring the field does not by itself mark the page
  // modified.
  m_port->ChangeValue(wxString::Format("%d", entry.port));
  m_portNote = entry.note;
  m_portHint->SetLabel(wxString::FromUTF8(entry.note));
}

void CGlobalPage::ClearPortNote() {
  m_portNote.clear();
  m_portHint->SetLabel(wxEmptyString);
}

// The buttons only give ports inside their range, so any earlier note is past. SetModified is
// called directly because ChangeValue sends no event.
void CGlobalPage::OnPortSpin() {
  m_portValue = m_portSpin->GetValue();
  m_port->ChangeValue(wxString::Format("%d", m_portValue));
  ClearPortNote();
  SetModified();
}

// The port is taken first, so text typed without leaving the field still counts. An untold note is
// shown once and then cleared. m_telling stops the box's focus change from reading the field
// again. Only after that are the controls copied into the model and saved.
void CGlobalPage::OnOK() {
  TakePortEntry();
  if (!m_portNote.empty()) {
    // Copied first because ClearPortNote empties m_portNote.
    const std::string note = m_portNote;
    ClearPortNote();
    m_telling = true;
    wxMessageBox(wxString::FromUTF8(note), "Hollowmere Pro", wxOK | wxICON_INFORMATION, this);
    m_telling = false;
  }
  GlobalSettingsModel::Values& v = m_model.values();
  v.listenPort = m_portValue;
  v.maxSpamSize = m_maxSpamSize->GetValue();
  v.maxCollectionTime = m_maxCollectionTime->GetValue();
  v.collectionReport = m_collectionReport->GetValue() ? 1 : 0;
  v.tidy = m_tidy->GetValue() ? 1 : 0;
  v.tidyDays = m_tidyDays->GetValue();
  v.popupStatus = m_popupStatus->GetValue() ? 1 : 0;
  v.tidyLogs = m_tidyLogs->GetValue() ? 1 : 0;
  v.tidyLogDays = m_tidyLogDays->GetValue();
  // With nothing selected, the model's loaded level stays.
  if (m_logging->GetSelection() != wxNOT_FOUND) v.logging = m_logging->GetSelection();
  const std::string separator(m_separator->GetValue().ToUTF8());
  // A refused separator only shows a message. Save below still runs, so the other values are
  // written.
  if (!m_model.SetSeparatorText(separator))
    wxMessageBox(wxString::FromUTF8(m_model.SeparatorRefusedText(separator)), "Hollowmere Pro",
                 wxOK | wxICON_EXCLAMATION, this);
  // A changed port and a failed save each get their own box. A plain save is silent.
  switch (m_model.Save()) {
    case GlobalSettingsModel::SaveResult::SavedPortChanged:
      wxMessageBox(GlobalSettingsModel::kPortChangeText, "Hollowmere Pro", wxOK | wxICON_EXCLAMATION, this);
      break;
    case GlobalSettingsModel::SaveResult::Failed:
      wxMessageBox("The settings could not be saved.", "Hollowmere Pro", wxOK | wxICON_ERROR, this);
      break;
    case GlobalSettingsModel::SaveResult::Saved:
      break;
  }
}
