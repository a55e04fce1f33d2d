// ActionsDialog: what happens to the messages of one rating band. It
// shows an ActionsModel; OK writes the band's actions at once, also when
// the sheet is cancelled later.
#pragma once

#include "actionsmodel.h"
#include "ccsdialogs.h"

class wxCheckBox;
class wxTextCtrl;
class FolderBrowseEdit;

enum ActionsDialogControl {
  IDC_MODIFY_SUBJECT = 2015,
  IDC_SUBJECT_MACRO = 2017,
  IDC_ARCHIVE = 2018,
  IDC_ARCHIVE_PATH = 2026,
  IDC_COLLECTION_EMAIL = 2072,
  IDC_ALLOW_THROUGH = 2077,
};

class ActionsDialog : public CCSDialog {
 public:
  static constexpr int kHelpTopic = 111;

  ActionsDialog(int band, float lower, float upper, wxWindow* parent);
  void OnContextHelp() override;
  FolderBrowseEdit* folder() const { return m_folder; }

 private:
  void TakeValues();
  void UpdateControls();
  void OnOK(wxCommandEvent&);

  ActionsModel m_model;
  wxCheckBox* m_allow;
  wxCheckBox* m_subject;
  wxTextCtrl* m_macro;
  wxCheckBox* m_archive;
  FolderBrowseEdit* m_folder;
  wxCheckBox* m_report;
};
