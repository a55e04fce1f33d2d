// FolderBrowseEdit: a folder field with a "..." button at its right end
// that opens the folder picker (FolderPickerDialog, on wxDirDialog) at the
// field's folder and writes the choice back. Enabling, disabling, showing
// or hiding the field does the same to its button.
#pragma once

#include <wx/panel.h>
#include <wx/string.h>

class wxButton;
class wxTextCtrl;

// The folder picker: starts at a folder (the current one when that is
// empty) and gives the chosen folder with a trailing "/".
class FolderPickerDialog {
 public:
  FolderPickerDialog(wxWindow* parent, const wxString& title, const wxString& initialFolder);
  // wxID_OK with a chosen folder, wxID_CANCEL otherwise.
  int DoModal();
  const wxString& GetFolder() const { return m_folder; }

 private:
  wxWindow* m_parent;
  wxString m_title;
  wxString m_initial;
  wxString m_folder;
};

class FolderBrowseEdit : public wxPanel {
 public:
  // The least width of the "..." button (a larger font widens it).
  static constexpr int kButtonWidth = 25;

  FolderBrowseEdit(wxWindow* parent, wxWindowID editId, const wxString& value = wxEmptyString);

  void SetTitle(const wxString& title) { m_title = title; }
  const wxString& title() const { return m_title; }
  wxString GetValue() const;
  void SetValue(const wxString& value);
  wxTextCtrl* edit() const { return m_edit; }
  wxButton* button() const { return m_button; }

  bool Enable(bool enable = true) override;
  bool Show(bool show = true) override;
  // The button's click: the picker at the field's folder.
  virtual void OnBrowse();

 private:
  wxTextCtrl* m_edit;
  wxButton* m_button;
  wxString m_title = "Select Directory";
};
