// CMessageView: the message list's control over its model.
#include "messageview.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "addtolistdialog.h"
#include "areaimages.h"
#include "areapictures.h"
#include "messagewnd.h"
#include "viewerids.h"

namespace avwr {

namespace {

// Header bytes are not always UTF-8: anything else is shown as Latin-1.
wxString Showable(const std::string& s) {
  wxString w = wxString::FromUTF8(s);
  return w.empty() && !s.empty() ? wxString(s.c_str(), wxConvISO8859_1) : w;
}

}  // namespace

CMessageView::CMessageView(wxWindow* parent, ArchiveViewerSettings& settings, eRegKeyType collection,
                           TransferRegistry& transfers)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxSize(100, 100), wxLC_REPORT | wxLC_VIRTUAL),
      m_settings(settings),
      m_collection(collection),
      m_transfers(transfers) {
  m_images = MakeAreaImages();
  SetImageList(m_images.get(), wxIMAGE_LIST_SMALL);
  m_model.SetSortOrder(settings.sortOrder);
  InsertColumn(0, "From", wxLIST_FORMAT_LEFT, settings.fromWidth);
  InsertColumn(1, "To", wxLIST_FORMAT_LEFT, settings.toWidth);
  InsertColumn(2, "Subject", wxLIST_FORMAT_LEFT, settings.subjectWidth);
  InsertColumn(3, "Date", wxLIST_FORMAT_LEFT, settings.dateWidth);
  SetItemCount(0);
  Bind(wxEVT_LIST_COL_CLICK, &CMessageView::OnColumnClick, this);
  Bind(wxEVT_LIST_BEGIN_DRAG, &CMessageView::OnBeginDrag, this);
  Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OpenSelected(); });
  Bind(wxEVT_CONTEXT_MENU, &CMessageView::OnContextMenu, this);
}

CMessageView::~CMessageView() { SetImageList(nullptr, wxIMAGE_LIST_SMALL); }

wxString CMessageView::OnGetItemText(long item, long column) const {
  if (item < 0 || column < 0 || column >= kListColumns) return {};
  return Showable(m_model.Text(static_cast<size_t>(item), static_cast<ListColumn>(column)));
}

int CMessageView::OnGetItemImage(long) const { return kMessageImage; }

void CMessageView::TakeSelection() {
  m_model.ClearSelection();
  for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
       i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    m_model.Select(static_cast<size_t>(i), true);
}

void CMessageView::ShowSelection() {
  const long count = static_cast<long>(m_model.rows());
  SetItemCount(count);
  if (GetSelectedItemCount() > 0) SetItemState(-1, 0, wxLIST_STATE_SELECTED);
  for (size_t r : m_model.SelectedRows()) SetItemState(static_cast<long>(r), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  if (count > 0) RefreshItems(0, count - 1);
  Refresh();
}

MessageListModel& CMessageView::model() {
  TakeSelection();
  return m_model;
}

void CMessageView::Refresh(MessageSource* source) {
  if (!source) return;
  wxBusyCursor busy;
  TakeSelection();
  m_model.Refresh(source);
  ShowSelection();
}

void CMessageView::CheckForChanges() {
  // The selection is read from the control only when the source changed.
  MessageSource* source = m_model.source();
  if (!source || !source->HasChanged()) return;
  TakeSelection();
  m_model.Refresh(source);
  ShowSelection();
}

void CMessageView::Detach() {
  m_model.Detach();
  SetItemCount(0);
}

void CMessageView::OnColumnClick(wxListEvent& event) {
  TakeSelection();
  m_model.ColumnClick(event.GetColumn());
  ShowSelection();
}

std::string CMessageView::MakeTransferBlock() {
  TakeSelection();
  if (!m_model.source() || m_model.SelectedCount() == 0) return {};
  return m_transfers.Make(*m_model.source(), m_model.SelectedMessages());
}

void CMessageView::Copy() {
  const std::string block = MakeTransferBlock();
  if (block.empty()) return;
  auto* data = new wxCustomDataObject(wxDataFormat(kTransferFormatName));
  data->SetData(block.size(), block.data());
  if (wxTheClipboard->Open()) {
    wxTheClipboard->SetData(data);  // the clipboard owns it now
    wxTheClipboard->Close();
  } else {
    delete data;
  }
}

void CMessageView::DeleteSelected() {
  TakeSelection();
  MessageSource* source = m_model.source();
  if (!source) return;
  std::vector<ListedMessage> messages = m_model.SelectedMessages();
  wxBusyCursor busy;
  // The last place first, so the others' places stay good.
  std::sort(messages.begin(), messages.end(), [](const ListedMessage& a, const ListedMessage& b) {
    if (a.file != b.file) return a.file < b.file;
    return a.offset > b.offset;
  });
  for (const ListedMessage& m : messages) source->Delete(m);
  Refresh(source);
}

void CMessageView::OpenSelected() {
  TakeSelection();
  MessageSource* source = m_model.source();
  if (!source) return;
  for (const ListedMessage& m : m_model.SelectedMessages()) {
    auto* wnd = new CMessageWnd(m_collection);
    wnd->Create(*source, m);
    wnd->Show();
  }
}

void CMessageView::OnAddToLists() {
  TakeSelection();
  if (m_model.SelectedCount() != 1) return;
  std::vector<ListedMessage> one = m_model.SelectedMessages();
  if (one.empty()) return;
  AddToListDialog dlg(wxGetTopLevelParent(this), one[0]);
  dlg.ShowModal();
}

void CMessageView::SelectAllRows() {
  m_model.SelectAll();
  ShowSelection();
  SetFocus();
}

void CMessageView::OnBeginDrag(wxListEvent&) {
  const std::string block = MakeTransferBlock();
  if (block.empty()) return;
  wxCustomDataObject data{wxDataFormat(kTransferFormatName)};
  data.SetData(block.size(), block.data());
  wxDropSource drag(data, this);
  drag.DoDragDrop(wxDrag_AllowMove);
}

void CMessageView::OnContextMenu(wxContextMenuEvent&) {
  wxMenu menu;
  menu.Append(kIdOpen, "&Open...\tCtrl+O");
  menu.AppendSeparator();
  menu.Append(kIdCopy, "&Copy\tCtrl+C");
  menu.Append(kIdPaste, "&Paste\tCtrl+V");
  menu.Append(kIdDelete, "&Delete\tDel");
  menu.AppendSeparator();
  menu.Append(kIdAddToLists, "Add to Hollowmere Pro\tCtrl+S");
  menu.Enable(kIdAddToLists, SelectedCount() == 1);
  // The commands go to the main window.
  wxWindow* top = wxGetTopLevelParent(this);
  const int chosen = GetPopupMenuSelectionFromUser(menu);
  if (chosen != wxID_NONE && top) {
    wxCommandEvent command(wxEVT_MENU, chosen);
    top->GetEventHandler()->ProcessEvent(command);
  }
}

void CMessageView::StoreSettings() {
  m_settings.fromWidth = GetColumnWidth(0);
  m_settings.toWidth = GetColumnWidth(1);
  m_settings.subjectWidth = GetColumnWidth(2);
  m_settings.dateWidth = GetColumnWidth(3);
  m_settings.sortOrder = m_model.sortOrder();
}

}  // namespace avwr
