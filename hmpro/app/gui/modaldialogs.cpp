// OpenModalDialogs: the modal runs as they begin and return, message boxes
// shown as wx dialogs, and a dialog ended as its Cancel button would.
#include "modaldialogs.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
// After the native box's header, which declares their common base.
#include <wx/generic/msgdlgg.h>

namespace {

// Ends a dialog as a click on its Cancel button would (its own handler
// runs, a rule editor keeps its place), or, when that leaves it open, ends
// its run with Cancel.
void EndAsCancel(wxDialog& dialog) {
  if (!dialog.IsModal()) return;  // its run is ending already
  wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
  cancel.SetEventObject(&dialog);
  dialog.ProcessWindowEvent(cancel);
  if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
}

}  // namespace

int OpenModalDialogs::Enter(wxDialog* dialog) {
  if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
    // The same box drawn by wx: its run is a wx loop, which a stop ends.
    wxGenericMessageDialog drawn(box->GetParent(), box->GetMessage(), box->GetCaption(),
                                 box->GetMessageDialogStyle());
    if (!box->GetExtendedMessage().empty()) drawn.SetExtendedMessage(box->GetExtendedMessage());
    if (box->HasCustomLabels()) {
      drawn.SetYesNoCancelLabels(box->GetYesLabel(), box->GetNoLabel(), box->GetCancelLabel());
      drawn.SetOKLabel(box->GetOKLabel());
      drawn.SetHelpLabel(box->GetHelpLabel());
    }
    return drawn.ShowModal();  // the box itself is not shown
  }
  m_unwind.Entered(dialog);
  return wxID_NONE;
}

void OpenModalDialogs::Exit(wxDialog* dialog) { m_unwind.Exited(dialog); }

ModalUnwind::Step OpenModalDialogs::EndNext() {
  const void* window = nullptr;
  const ModalUnwind::Step step = m_unwind.Next(window);
  if (step == ModalUnwind::Step::End) EndAsCancel(*const_cast<wxDialog*>(static_cast<const wxDialog*>(window)));
  return step;
}

ModalUnwind::Step OpenModalDialogs::EndNextAbove(const wxDialog& keep) {
  const void* window = nullptr;
  const ModalUnwind::Step step = m_unwind.NextAbove(&keep, window);
  if (step == ModalUnwind::Step::End) EndAsCancel(*const_cast<wxDialog*>(static_cast<const wxDialog*>(window)));
  return step;
}
