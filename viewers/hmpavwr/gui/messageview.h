// CMessageView: the right pane: the messages of the chosen area in a
// virtual report list (From, To, Subject, Date), sorted by a column click,
// kept current as the source changes on disk with the selection kept;
// Copy and drag carry a transfer block, Delete removes the selected
// messages, Open shows each in a window of its own, and "Add to Hollowmere
// Pro" adds a value of one message to a pattern list. Copies, moves and
// deletes run beside the window (TransferJob): a progress box with Cancel
// after a second, and a box that says what failed.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/progdlg.h>
#include <wx/timer.h>

#include "archiveviewersettings.h"
#include "messagelistmodel.h"
#include "transferblock.h"
#include "transferjob.h"

namespace avwr {

// How often a running transfer is looked at, and when its progress box
// shows.
inline constexpr int kJobTickMs = 100;
inline constexpr int kProgressAfterMs = 1000;

class CMessageView : public wxListCtrl {
 public:
  CMessageView(wxWindow* parent, ArchiveViewerSettings& settings, eRegKeyType collection, TransferRegistry& transfers);
  ~CMessageView() override;

  // Lists source, keeping the selection when it is the current one.
  void Refresh(MessageSource* source);
  using wxListCtrl::Refresh;
  void CheckForChanges();
  // Forgets the source (the tree is going).
  void Detach();
  MessageSource* currentSource() const { return m_model.source(); }

  // The transfer block of the selected messages (empty without any).
  std::string MakeTransferBlock();
  void Copy();
  void DeleteSelected();
  void OpenSelected();
  void OnAddToLists();
  void SelectAllRows();
  size_t SelectedCount() const { return static_cast<size_t>(GetSelectedItemCount()); }
  // The widths and sort order into the settings.
  void StoreSettings();
  // The model with the control's selection copied in.
  MessageListModel& model();

  // Copies or moves messages of origin into target beside the window.
  // False when another transfer still runs.
  bool StartTransfer(MessageSource& target, MessageSource& origin, std::vector<ListedMessage> messages,
                     TransferMode mode);
  // A transfer or delete is running (the panes take no input meanwhile).
  bool busy() const { return m_job != nullptr; }
  // Asks a running transfer to stop and waits for it.
  void StopTransfer();

 protected:
  wxString OnGetItemText(long item, long column) const override;
  int OnGetItemImage(long item) const override;

 private:
  void TakeSelection();
  void ShowSelection();
  void OnColumnClick(wxListEvent& event);
  void OnBeginDrag(wxListEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);
  void StartJob(std::unique_ptr<TransferJob> job, const wxString& what);
  void OnJobTick();
  void EndJob();
  void ShowReport(const std::string& text);

  ArchiveViewerSettings& m_settings;
  eRegKeyType m_collection;
  TransferRegistry& m_transfers;
  std::unique_ptr<wxImageList> m_images;
  MessageListModel m_model;
  std::unique_ptr<TransferJob> m_job;
  wxString m_jobWhat;
  bool m_listHidden = false;  // the job changes the listing shown: no rows meanwhile
  std::chrono::steady_clock::time_point m_jobStart;
  wxTimer m_jobTimer;
  wxProgressDialog* m_progress = nullptr;  // a window: destroyed, never deleted
};

}  // namespace avwr
