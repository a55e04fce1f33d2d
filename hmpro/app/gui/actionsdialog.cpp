// ActionsDialog: a band's actions over its model.
#include "actionsdialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "appvalues.h"
#include "browseedit.h"
#include "fieldwidth.h"
#include "filterconfig.h"

// The model is built and loaded before any control exists, so every control starts from the stored
// values of this band.
ActionsDialog::ActionsDialog(int band, float lower, float upper, wxWindow* parent)
    : CCSDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_model(band, lower, upper, FilterDataRoot()) {
  SetName("ActionsDialog");
  m_model.Load();
  SetTitle(wxString::FromUTF8(m_model.Caption()));
  const ActionsModel::Values& v = m_model.values();

  auto* outer = new wxBoxSizer(wxVERTICAL);
  m_allow = new wxCheckBox(this, IDC_ALLOW_THROUGH, "&Allow message through");
  m_allow->SetValue(v.allowThrough);
  outer->Add(m_allow, 0, wxALL, 8);
  m_subject = new wxCheckBox(this, IDC_MODIFY_SUBJECT, "&Modify Subject");
  m_subject->SetValue(v.modifySubject);
  outer->Add(m_subject, 0, wxLEFT | wxRIGHT, 24);
  m_macro = new wxTextCtrl(this, IDC_SUBJECT_MACRO, wxString::FromUTF8(v.subjectMacro));
  // The macro field is widened to show its starting text whole.
  m_macro->SetInitialSize(wxSize(FieldWidthFor(m_macro, m_macro->GetValue()), -1));
  outer->AddSpacer(4);
  outer->Add(m_macro, 0, wxEXPAND | wxLEFT | wxRIGHT, 24);
  m_archive = new wxCheckBox(this, IDC_ARCHIVE, "A&rchive message to");
  m_archive->SetValue(v.archive);
  outer->Add(m_archive, 0, wxLEFT | wxRIGHT | wxTOP, 8);
  m_folder = new FolderBrowseEdit(this, IDC_ARCHIVE_PATH, wxString::FromUTF8(v.archivePath));
  m_folder->SetTitle(ActionsModel::kBrowseTitle);
  // The whole folder shows when the dialog opens; the field widens with it.
  m_folder->edit()->SetInitialSize(wxSize(FieldWidthFor(m_folder->edit(), m_folder->GetValue()), -1));
  outer->Add(m_folder, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
  m_report = new wxCheckBox(this, IDC_COLLECTION_EMAIL, "Create/Add to per collection r&eport email");
  m_report->SetValue(v.collectionEmail);
  outer->Add(m_report, 0, wxALL, 8);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, wxID_OK, "&OK"), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_HELP, "&Help"));
  outer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
  // Laid out from the current font, and never smaller than that.
  SetSizerAndFit(outer);
  // The fitted size becomes the least size, so a resize can only grow the dialog.
  SetMinSize(GetSize());

  // Allow-through is enabled once from the model; UpdateControls does not revisit it.
  m_allow->Enable(m_model.AllowThroughEnabled());
  // Only these three boxes rerun the enabling; the report box and the text fields do not.
  for (wxCheckBox* box : {m_allow, m_subject, m_archive})
    box->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateControls(); });
  Bind(wxEVT_BUTTON, &ActionsDialog::OnOK, this, wxID_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnContextHelp(); }, wxID_HELP);
  // Run once so the enabled states match the loaded values before the dialog shows.
  UpdateControls();
}

void ActionsDialog::OnContextHelp() {
  // Opens help topic 111; with no current help object nothing happens.
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->ContextHelp(kHelpTopic);
}

// Copies every control into the model's values, text as UTF-8; UpdateControls and OnOK rely on
// this so the model judges what is on screen rather than what was loaded.
void ActionsDialog::TakeValues() {
  ActionsModel::Values& v = m_model.values();
  v.allowThrough = m_allow->GetValue();
  v.modifySubject = m_subject->GetValue();
  v.subjectMacro = std::string(m_macro->GetValue().ToUTF8());
  v.archive = m_archive->GetValue();
  v.archivePath = std::string(m_folder->GetValue().ToUTF8());
  v.collectionEmail = m_report->GetValue();
}

void ActionsDialog::UpdateControls() {
  // Values come first so the three enabled checks below see the box just clicked.
  TakeValues();
  m_folder->Enable(m_model.FolderEnabled());
  m_macro->Enable(m_model.SubjectTemplateEnabled());
  m_subject->Enable(m_model.ModifySubjectEnabled());
}

void ActionsDialog::OnOK(wxCommandEvent&) {
  TakeValues();
  // Only Saved ends the dialog, with wxID_OK, which the page takes as the sign to refresh the
  // caption. An inaccessible folder keeps the dialog open with focus in the folder field; a failed
  // write also keeps it open.
  switch (m_model.Save()) {
    case ActionsModel::SaveResult::FolderInaccessible:
      wxMessageBox(ActionsModel::kFolderError, "Error", wxOK | wxICON_EXCLAMATION, this);
      m_folder->edit()->SetFocus();
      return;
    case ActionsModel::SaveResult::WriteFailed:
      wxMessageBox("The actions of this band could not be saved.", "Error", wxOK | wxICON_EXCLAMATION, this);
      return;
    case ActionsModel::SaveResult::Saved:
      EndModal(wxID_OK);
      return;
  }
}
