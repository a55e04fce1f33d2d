// CAreasView: the left pane: the tree of message areas (AreaTree). Choosing
// a node lists its messages in the message list; Paste copies the
// clipboard's messages into the chosen node, and messages dragged from the
// list onto a node are moved there (copied with Ctrl held); a drag over
// the tree marks the node that would take them and changes nothing else.
#pragma once

#include <memory>
#include <string>

#include <wx/treectrl.h>

#include "areatree.h"
#include "copymessages.h"
#include "transferblock.h"

namespace avwr {

class CMessageView;

class CAreasView : public wxTreeCtrl {
 public:
  // The list must let go of its source (CMessageView::Detach) before the
  // tree, which owns the sources, goes.
  CAreasView(wxWindow* parent, CMessageView& list, TransferRegistry& transfers);
  ~CAreasView() override;

  // Builds the tree (once): the root, the pending queue of dataRoot and
  // the registered areas of the collection.
  void LoadTree(eRegKeyType collection, const std::string& dataRoot);
  // The node's area (null for none).
  AreaNode* NodeOf(const wxTreeItemId& item) const;
  // The node showing that label (the first found, depth first).
  wxTreeItemId FindLabel(const std::string& label) const;

  // Whether the clipboard holds messages this node would take.
  bool CanPaste();
  void Paste();
  // What a drop of block onto item does (mode from the Ctrl key); false
  // when the node does not take it.
  bool DropOn(const wxTreeItemId& item, const std::string& block, TransferMode mode);
  // Whether a drag over item may drop there.
  bool Accepts(const wxTreeItemId& item) const;
  // A drag over the tree: the node that would take the drop (none: not
  // over one), marked as the drop's target, and what the drop would do.
  void DragOver(const wxTreeItemId& item, TransferMode mode);
  const wxTreeItemId& dragTarget() const { return m_dragTarget; }
  TransferMode dragMode() const { return m_dragMode; }

 private:
  void Add(const wxTreeItemId& parent, AreaNode& node);
  void OnSelected(wxTreeEvent& event);

  CMessageView& m_list;
  TransferRegistry& m_transfers;
  std::unique_ptr<wxImageList> m_images;
  std::unique_ptr<AreaNode> m_root;
  wxTreeItemId m_dragTarget;
  TransferMode m_dragMode = TransferMode::Move;
};

}  // namespace avwr
