// ListEditorDialog: a list's text over its model.
#include "listeditor.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// The model must already have the list open. The dialog keeps a reference to it and takes its
// title from the list name.
ListEditorDialog::ListEditorDialog(wxWindow* parent, ListEditorModel& model)
    : CCSDialog(parent, wxID_ANY, wxString::FromUTF8(model.listName()), wxDefaultPosition, wxDefaultSize,
                wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_model(model) {
  SetName("ListEditorDialog");
  auto* outer = new wxBoxSizer(wxVERTICAL);
  wxString text = wxString::FromUTF8(model.text());
  // FromUTF8 gives an empty string for bytes that are not valid UTF-8. Non-empty bytes that come
  // back empty are therefore read one byte per character, and m_utf8 records this so Save writes
  // them back the same way.
  if (text.empty() && !model.text().empty()) {
    m_utf8 = false;
    text = wxString::From8BitData(model.text().data(), model.text().size());
  }
  m_text = new wxTextCtrl(this, IDC_LIST_TEXT, wxEmptyString, wxDefaultPosition, wxSize(420, 300),
                          wxTE_MULTILINE | wxTE_DONTWRAP);
  // ChangeValue puts the text in without sending a text event.
  m_text->ChangeValue(text);
  outer->Add(m_text, 1, wxEXPAND | wxALL, 8);
  auto* hint = new wxStaticText(this, IDC_LIST_HINT, ListKindInfoFor(model.kind()).hint);
  outer->Add(hint, 0, wxLEFT | wxRIGHT, 8);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, wxID_OK, "&Save"), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, IDC_SORT_AND_SAVE, "S&ort && Save"), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_HELP, "&Help"));
  outer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
  SetSizerAndFit(outer);
  // OK is bound here, so the dialog closes only when Save succeeds. Save calls EndModal only for
  // Saved.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Save(ListEditorModel::SortMode::AsIs); }, wxID_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Save(ListEditorModel::SortMode::Sorted); }, IDC_SORT_AND_SAVE);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnContextHelp(); }, wxID_HELP);
  // Nothing selected once the dialog shows.
  CallAfter([this] {
    m_text->SetSelection(0, 0);
    m_text->SetInsertionPoint(0);
  });
}

void ListEditorDialog::OnContextHelp() {
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->ContextHelp(ListKindInfoFor(m_model.kind()).editorHelpTopic);
}

// Encodes the text in the same way it was read: UTF-8, or one byte per character when m_utf8 is
// false.
void ListEditorDialog::Save(ListEditorModel::SortMode mode) {
  wxString value = m_text->GetValue();
  std::string text;
  if (m_utf8) {
    wxScopedCharBuffer utf8 = value.ToUTF8();
    text.assign(utf8.data(), utf8.length());
  } else {
    wxScopedCharBuffer bytes = value.To8BitData();
    text.assign(bytes.data(), bytes.length());
  }
  // Locked and WriteFailed leave the dialog open with the edited text, so the user can try again
  // or cancel.
  switch (m_model.Save(text, mode)) {
    case ListEditorModel::SaveResult::Saved:
      EndModal(wxID_OK);
      return;
    case ListEditorModel::SaveResult::Locked:
      wxMessageBox("The list is in use by another program and was not saved. Try again in a moment.",
                   "Hollowmere Pro", wxOK | wxICON_EXCLAMATION, this);
      return;
    case ListEditorModel::SaveResult::WriteFailed:
      wxMessageBox("The list could not be saved; the file on disk is unchanged.", "Hollowmere Pro",
                   wxOK | wxICON_ERROR, this);
      return;
  }
}

// The model lives on this stack frame for as long as the dialog that refers to it. A failed Open
// shows no dialog and returns false. Only a successful save ends the run with wxID_OK; Cancel
// gives false.
bool OpenListEditor(wxWindow* parent, ListKind kind, const std::string& listName) {
  ListEditorModel model(kind);
  if (!model.Open(listName)) return false;
  ListEditorDialog dialog(parent, model);
  return dialog.ShowModal() == wxID_OK;
}
