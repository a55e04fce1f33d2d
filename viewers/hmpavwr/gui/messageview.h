// CMessageView: the right pane: the messages of the chosen area in a
// virtual report list (From, To, Subject, Date), sorted by a column click,
// kept current as the source changes on disk with the selection kept;
// Copy and drag carry a transfer block, Delete removes the selected
// messages, Open shows each in a window of its own, and "Add to Hollowmere
// Pro" adds a value of one message to a pattern list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include "archiveviewersettings.h"
#include "messagelistmodel.h"
#include "transferblock.h"

namespace avwr {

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

 protected:
  wxString OnGetItemText(long item, long column) const override;
  int OnGetItemImage(long item) const override;

 private:
  void TakeSelection();
  void ShowSelection();
  void OnColumnClick(wxListEvent& event);
  void OnBeginDrag(wxListEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);

  ArchiveViewerSettings& m_settings;
  eRegKeyType m_collection;
  TransferRegistry& m_transfers;
  std::unique_ptr<wxImageList> m_images;
  MessageListModel m_model;
};

}  // namespace avwr
