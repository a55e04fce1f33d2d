// CAreasView: the area tree's control, its paste and its drop target.
#include "areasview.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/utils.h>

#include "areaimages.h"
#include "messageview.h"

namespace avwr {

namespace {

// Each tree item carries one of these. The pointer leads into the node tree that m_root owns, so
// it is valid only until LoadTree replaces that tree.
class NodeData : public wxTreeItemData {
 public:
  explicit NodeData(AreaNode* node) : node(node) {}
  AreaNode* node;
};

// Drops of the list's messages on the tree. A drag over the tree only
// marks the node that would take the drop: the selection, and with it the
// list, stay as they are. What a drop does is GTK's choice from the keys
// held (the list's drag moves unless Ctrl asks for a copy).
class AreasDropTarget : public wxDropTarget {
 public:
  explicit AreasDropTarget(CAreasView& tree)
      : wxDropTarget(new wxCustomDataObject(wxDataFormat(kTransferFormatName))), m_tree(tree) {}

  // Entering the tree is handled as a first move over it, so the mark and the result are right
  // from the first event.
  wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override { return OnDragOver(x, y, def); }
  wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override {
    int flags = 0;
    wxTreeItemId item = m_tree.HitTest(wxPoint(x, y), flags);
    // Only copy and move are taken. Any other drag result, a point over no item, or a node that
    // refuses clears the mark and shows the drag as refused.
    if (!item.IsOk() || !m_tree.Accepts(item) || (def != wxDragCopy && def != wxDragMove)) {
      m_tree.DragOver({}, TransferMode::Move);
      return wxDragNone;
    }
    m_tree.DragOver(item, def == wxDragCopy ? TransferMode::Copy : TransferMode::Move);
    return def;
  }
  void OnLeave() override { m_tree.DragOver({}, TransferMode::Move); }
  // The mark is cleared before anything else, so it goes whether the drop succeeds or not.
  wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override {
    m_tree.DragOver({}, TransferMode::Move);
    int flags = 0;
    wxTreeItemId item = m_tree.HitTest(wxPoint(x, y), flags);
    // Accepts is not asked here; DropOn makes its own checks on the node and the block.
    if (!item.IsOk() || (def != wxDragCopy && def != wxDragMove) || !GetData()) return wxDragNone;
    auto* data = static_cast<wxCustomDataObject*>(GetDataObject());
    // The block is rebuilt from the raw bytes and their size, so it may hold any bytes, zeros
    // included.
    const std::string block(static_cast<const char*>(data->GetData()), data->GetSize());
    const bool done = m_tree.DropOn(item, block, def == wxDragCopy ? TransferMode::Copy : TransferMode::Move);
    return done ? def : wxDragNone;
  }

 private:
  CAreasView& m_tree;
};

}  // namespace

CAreasView::CAreasView(wxWindow* parent, CMessageView& list, TransferRegistry& transfers)
    : wxTreeCtrl(parent, wxID_ANY, wxDefaultPosition, wxSize(200, 100),
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE),
      m_list(list),
      m_transfers(transfers) {
  // The control only borrows this image list: m_images keeps it alive, and the destructor takes it
  // back out of the control.
  m_images = MakeAreaImages();
  SetImageList(m_images.get());
  SetDropTarget(new AreasDropTarget(*this));
  Bind(wxEVT_TREE_SEL_CHANGED, &CAreasView::OnSelected, this);
}

// Members are destroyed after this body but before the base control, so without this the control
// would still point at the freed image list while it is torn down.
CAreasView::~CAreasView() { SetImageList(nullptr); }

void CAreasView::Add(const wxTreeItemId& parent, AreaNode& node) {
  // An invalid parent means the root. Each item shows its node's image whether selected or not.
  wxTreeItemId item = parent.IsOk() ? AppendItem(parent, wxString::FromUTF8(node.label), node.image, node.image,
                                                 new NodeData(&node))
                                    : AddRoot(wxString::FromUTF8(node.label), node.image, node.image,
                                              new NodeData(&node));
  for (auto& child : node.children) Add(item, *child);
}

void CAreasView::LoadTree(eRegKeyType collection, const std::string& dataRoot) {
  // The old nodes go when m_root is replaced, so the drag mark is forgotten and the list lets go
  // of its source before the items that point into them are deleted.
  m_dragTarget = wxTreeItemId();
  m_list.Detach();
  DeleteAllItems();
  m_root = LoadAreaTree(collection, dataRoot);
  Add(wxTreeItemId(), *m_root);
  Expand(GetRootItem());
}

AreaNode* CAreasView::NodeOf(const wxTreeItemId& item) const {
  if (!item.IsOk()) return nullptr;
  auto* data = static_cast<NodeData*>(GetItemData(item));
  return data ? data->node : nullptr;
}

wxTreeItemId CAreasView::FindLabel(const std::string& label) const {
  // This is depth first without recursion: children are pushed in reverse, so the first child is
  // popped next. With root children A and B, the stack holds B then A, and A is tested first, as
  // the tree shows them.
  std::vector<wxTreeItemId> stack = {GetRootItem()};
  while (!stack.empty()) {
    wxTreeItemId item = stack.back();
    stack.pop_back();
    if (!item.IsOk()) continue;
    if (GetItemText(item).utf8_string() == label) return item;
    std::vector<wxTreeItemId> children;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = GetFirstChild(item, cookie); c.IsOk(); c = GetNextChild(item, cookie)) children.push_back(c);
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return {};
}

void CAreasView::OnSelected(wxTreeEvent& event) {
  // A node without messages leaves the list as it is.
  AreaNode* node = NodeOf(event.GetItem());
  if (node && node->source) m_list.Refresh(node->source.get());
}

void CAreasView::DragOver(const wxTreeItemId& item, TransferMode mode) {
  // The highlight moves only when the target changes; the mode is recorded on every call.
  if (item != m_dragTarget) {
    if (m_dragTarget.IsOk()) SetItemDropHighlight(m_dragTarget, false);
    if (item.IsOk()) SetItemDropHighlight(item, true);
    m_dragTarget = item;
  }
  m_dragMode = mode;
}

bool CAreasView::Accepts(const wxTreeItemId& item) const {
  AreaNode* node = NodeOf(item);
  // A node is refused when it has no messages, when it is the source the list already shows, or
  // when its source cannot receive.
  return node && node->source && node->source.get() != m_list.currentSource() && node->source->CanReceive();
}

bool CAreasView::DropOn(const wxTreeItemId& item, const std::string& block, TransferMode mode) {
  AreaNode* node = NodeOf(item);
  if (!node || !node->source) return false;
  MessageSource* origin = nullptr;
  std::vector<ListedMessage> messages;
  // Only a copy this program made, from a source still here.
  if (m_transfers.Take(block, origin, messages) != TransferCheck::Taken || origin == node->source.get()) return false;
  // The work runs beside the window; the list tells how it ended.
  return m_list.StartTransfer(*node->source, *origin, std::move(messages), mode);
}

// Only the registry's SourceOf is asked, without taking the block, so the clipboard's messages
// stay available for the paste itself.
bool CAreasView::CanPaste() {
  AreaNode* node = NodeOf(GetSelection());
  if (!node || !node->source || !node->source->CanReceive()) return false;
  bool supported = false;
  if (wxTheClipboard->Open()) {
    if (wxTheClipboard->IsSupported(wxDataFormat(kTransferFormatName))) {
      wxCustomDataObject data{wxDataFormat(kTransferFormatName)};
      if (wxTheClipboard->GetData(data)) {
        const std::string block(static_cast<const char*>(data.GetData()), data.GetSize());
        MessageSource* from = m_transfers.SourceOf(block);
        supported = from && from != node->source.get();
      }
    }
    // After a successful Open, Close runs on every path, whatever the format check found.
    wxTheClipboard->Close();
  }
  return supported;
}

void CAreasView::Paste() {
  std::string block;
  if (!wxTheClipboard->Open()) return;
  if (wxTheClipboard->IsSupported(wxDataFormat(kTransferFormatName))) {
    wxCustomDataObject data{wxDataFormat(kTransferFormatName)};
    if (wxTheClipboard->GetData(data)) block.assign(static_cast<const char*>(data.GetData()), data.GetSize());
  }
  // The clipboard is closed before the transfer starts, so it is not held open while DropOn works.
  wxTheClipboard->Close();
  // A paste always copies.
  if (!block.empty()) DropOn(GetSelection(), block, TransferMode::Copy);
}

}  // namespace avwr
