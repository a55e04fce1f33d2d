// FolderBrowseEdit and FolderPickerDialog.
#include "browseedit.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "folderpick.h"

FolderPickerDialog::FolderPickerDialog(wxWindow* parent, const wxString& title, const wxString& initialFolder)
    : m_parent(parent), m_title(title), m_initial(initialFolder) {}

int FolderPickerDialog::DoModal() {
  // An empty starting folder opens the picker at the current working directory.
  wxString start = m_initial.empty() ? wxGetCwd() : m_initial;
  wxDirDialog dialog(m_parent, m_title, start, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  dialog.SetName("FolderPickerDialog");
  // Cancel and an empty path both give wxID_CANCEL, leaving m_folder as it was.
  if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty()) return wxID_CANCEL;
  // The chosen folder is stored with a trailing "/".
  m_folder = wxString::FromUTF8(WithTrailingSlash(std::string(dialog.GetPath().ToUTF8())));
  return wxID_OK;
}

FolderBrowseEdit::FolderBrowseEdit(wxWindow* parent, wxWindowID editId, const wxString& value)
    : wxPanel(parent, wxID_ANY) {
  SetName("FolderBrowseEdit");
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  m_edit = new wxTextCtrl(this, editId, value);
  // The button gets a fresh id of its own, so it cannot share editId with the field.
  m_button = new wxButton(this, wxWindow::NewControlId(), "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
  m_button->SetName("BrowseButton");
  // kButtonWidth, or what its dots need in a larger font.
  m_button->SetInitialSize(wxSize(std::max(kButtonWidth, m_button->GetBestSize().x), -1));
  sizer->Add(m_edit, 1, wxEXPAND);
  sizer->Add(m_button, 0, wxEXPAND | wxLEFT, 1);
  SetSizer(sizer);
  m_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); });
}

wxString FolderBrowseEdit::GetValue() const { return m_edit->GetValue(); }

// ChangeValue sends no wxEVT_TEXT, while OnBrowse uses SetValue, which does; so a folder picked in
// the picker notifies listeners, but a value set from code does not.
void FolderBrowseEdit::SetValue(const wxString& value) { m_edit->ChangeValue(value); }

bool FolderBrowseEdit::Enable(bool enable) {
  // The panel's result is returned, but the field and the button are set directly as well, so
  // neither stays out of step with the panel.
  bool changed = wxPanel::Enable(enable);
  m_edit->Enable(enable);
  m_button->Enable(enable);
  return changed;
}

bool FolderBrowseEdit::Show(bool show) {
  bool changed = wxPanel::Show(show);
  m_edit->Show(show);
  m_button->Show(show);
  return changed;
}

void FolderBrowseEdit::OnBrowse() {
  // The picker starts from the field's text after ValidateFolder.
  std::string initial = ValidateFolder(std::string(m_edit->GetValue().ToUTF8()));
  FolderPickerDialog picker(GetParent(), m_title, wxString::FromUTF8(initial));
  // The field changes only when the picker returns wxID_OK.
  if (picker.DoModal() == wxID_OK) m_edit->SetValue(picker.GetFolder());
}
