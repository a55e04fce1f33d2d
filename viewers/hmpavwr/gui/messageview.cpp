// CMessageView: the message list's control over its model.
#include "messageview.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/menu.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>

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
  // FromUTF8 gives an empty string for bytes that are not valid UTF-8, so an empty result from
  // non-empty input is read again as Latin-1, where every byte is a character.
  return w.empty() && !s.empty() ? wxString(s.c_str(), wxConvISO8859_1) : w;
}

}  // namespace

// The list is virtual: rows are never inserted, their texts and images come from OnGetItemText and
// OnGetItemImage, and only the row count is set.
CMessageView::CMessageView(wxWindow* parent, ArchiveViewerSettings& settings, eRegKeyType collection,
                           TransferRegistry& transfers)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxSize(100, 100), wxLC_REPORT | wxLC_VIRTUAL),
      m_settings(settings),
      m_collection(collection),
      m_transfers(transfers) {
  m_jobTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnJobTick(); });
  m_images = MakeAreaImages();
  SetImageList(m_images.get(), wxIMAGE_LIST_SMALL);
  m_model.SetSortOrder(settings.sortOrder);
  // Column indices 0 to 3 match those StoreSettings reads back and those OnGetItemText casts to
  // ListColumn.
  InsertColumn(0, "From", wxLIST_FORMAT_LEFT, settings.fromWidth);
  InsertColumn(1, "To", wxLIST_FORMAT_LEFT, settings.toWidth);
  InsertColumn(2, "Subject", wxLIST_FORMAT_LEFT, settings.subjectWidth);
  InsertColumn(3, "Date", wxLIST_FORMAT_LEFT, settings.dateWidth);
  // There are no rows until Refresh loads a source.
  SetItemCount(0);
  Bind(wxEVT_LIST_COL_CLICK, &CMessageView::OnColumnClick, this);
  Bind(wxEVT_LIST_BEGIN_DRAG, &CMessageView::OnBeginDrag, this);
  Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OpenSelected(); });
  Bind(wxEVT_CONTEXT_MENU, &CMessageView::OnContextMenu, this);
}

CMessageView::~CMessageView() {
  // A running job is ended before the image list is taken out of the control and before the
  // members go.
  StopTransfer();
  SetImageList(nullptr, wxIMAGE_LIST_SMALL);
}

wxString CMessageView::OnGetItemText(long item, long column) const {
  // Negative rows, negative columns and columns from kListColumns up show as empty.
  if (item < 0 || column < 0 || column >= kListColumns) return {};
  return Showable(m_model.Text(static_cast<size_t>(item), static_cast<ListColumn>(column)));
}

int CMessageView::OnGetItemImage(long) const { return kMessageImage; }

void CMessageView::TakeSelection() {
  // The control's selection is copied into the model row by row, with GetNextItem from -1 starting
  // at the first row. Methods that let the model reorder or reload rows call this first, so the
  // model can carry the selection over.
  m_model.ClearSelection();
  for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
       i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    m_model.Select(static_cast<size_t>(i), true);
}

void CMessageView::ShowSelection() {
  const long count = static_cast<long>(m_model.rows());
  SetItemCount(count);
  // An index of -1 clears the selection on every row at once, and then the model's rows are
  // selected again.
  if (GetSelectedItemCount() > 0) SetItemState(-1, 0, wxLIST_STATE_SELECTED);
  for (size_t r : m_model.SelectedRows()) SetItemState(static_cast<long>(r), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  // The rows are redrawn because their texts come from callbacks and may have changed behind the
  // same count.
  if (count > 0) RefreshItems(0, count - 1);
  Refresh();
}

MessageListModel& CMessageView::model() {
  // The selection is synced first, so callers see what the user has selected.
  TakeSelection();
  return m_model;
}

void CMessageView::Refresh(MessageSource* source) {
  // Reloading is skipped while a job runs, since the job may be changing the listing.
  if (!source || m_job) return;
  wxBusyCursor busy;
  TakeSelection();
  m_model.Refresh(source);
  ShowSelection();
}

void CMessageView::CheckForChanges() {
  // The selection is read from the control only when the source changed.
  MessageSource* source = m_model.source();
  // This is called from the frame's timer; nothing happens without a source, during a job, or when
  // the source reports no change.
  if (!source || m_job || !source->HasChanged()) return;
  TakeSelection();
  m_model.Refresh(source);
  ShowSelection();
}

void CMessageView::Detach() {
  // The sources belong to the tree: a transfer on them ends first.
  StopTransfer();
  m_model.Detach();
  SetItemCount(0);
}

void CMessageView::OnColumnClick(wxListEvent& event) {
  TakeSelection();
  // The selection is taken before the sort and shown after it, so the same messages stay selected
  // in their new rows.
  m_model.ColumnClick(event.GetColumn());
  ShowSelection();
}

std::string CMessageView::MakeTransferBlock() {
  TakeSelection();
  // An empty block means there is nothing to transfer, and Copy and OnBeginDrag then do nothing.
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
    // Without an open clipboard the object was never handed over, so it is freed here.
    delete data;
  }
}

void CMessageView::DeleteSelected() {
  TakeSelection();
  MessageSource* source = m_model.source();
  // A delete is refused while another job runs.
  if (!source || m_job) return;
  std::vector<ListedMessage> messages = m_model.SelectedMessages();
  if (messages.empty()) return;
  const wxString what = wxString::Format("Deleting %s messages", CountText(static_cast<int>(messages.size())));
  StartJob(std::make_unique<TransferJob>(*source, std::move(messages)), what);
}

bool CMessageView::StartTransfer(MessageSource& target, MessageSource& origin, std::vector<ListedMessage> messages,
                                 TransferMode mode) {
  // True means only that the job has started; how it ended comes later as the report from EndJob.
  if (m_job || messages.empty()) return false;
  const wxString what = wxString::Format("%s %s messages", mode == TransferMode::Move ? "Moving" : "Copying",
                                         CountText(static_cast<int>(messages.size())));
  StartJob(std::make_unique<TransferJob>(target, origin, std::move(messages), mode), what);
  return true;
}

void CMessageView::StartJob(std::unique_ptr<TransferJob> job, const wxString& what) {
  TakeSelection();
  m_job = std::move(job);
  m_jobWhat = what;
  m_jobStart = std::chrono::steady_clock::now();
  // The worker changes the listing this list reads from: the list shows no
  // rows until it is done.
  m_listHidden = m_job->changing() && m_job->changing() == m_model.source();
  // Hiding the rows also drops the selection, so EndJob does not read it back.
  if (m_listHidden) {
    m_model.ClearSelection();
    SetItemCount(0);
    wxListCtrl::Refresh();
  }
  // The parent holds both panes, so the tree and the list both ignore input until EndJob enables
  // it again.
  if (wxWindow* panes = GetParent()) panes->Disable();
  // This is matched by the wxEndBusyCursor in EndJob.
  wxBeginBusyCursor();
  m_jobTimer.Start(kJobTickMs);
}

void CMessageView::OnJobTick() {
  if (!m_job) return;
  if (m_job->state() == TransferJob::State::Finished) {
    EndJob();
    return;
  }
  // The total is at least 1, so the progress range is never zero.
  const int total = std::max(1, m_job->total());
  if (!m_progress &&
      std::chrono::steady_clock::now() - m_jobStart >= std::chrono::milliseconds(kProgressAfterMs)) {
    // The progress box appears only once the job has run for kProgressAfterMs, so a short job
    // shows none.
    m_progress = new wxProgressDialog("Hollowmere Pro Archive Viewer", m_jobWhat, total, wxGetTopLevelParent(this),
                                      wxPD_CAN_ABORT | wxPD_ELAPSED_TIME | wxPD_REMAINING_TIME);
  }
  // Never the full count here: the box would close itself before the end.
  if (m_progress && !m_progress->Update(std::min(m_job->done(), total - 1))) m_job->Cancel();
}

void CMessageView::EndJob() {
  m_jobTimer.Stop();
  // Finish's report is read before the job is dropped.
  const std::string report = m_job->Finish();
  m_job.reset();
  if (m_progress) {
    m_progress->Destroy();
    m_progress = nullptr;
  }
  wxEndBusyCursor();
  if (wxWindow* panes = GetParent()) panes->Enable();
  // The listing is reloaded after the job. When it was hidden, the control has no rows, so its
  // empty selection is not read over the model's.
  if (MessageSource* source = m_model.source()) {
    if (!m_listHidden) TakeSelection();
    m_model.Refresh(source);
    ShowSelection();
  }
  m_listHidden = false;
  // The report, if any, comes after the panes are enabled again and the list is current.
  if (!report.empty()) ShowReport(report);
}

void CMessageView::StopTransfer() {
  if (!m_job) return;
  // The job is cancelled before EndJob, which finishes it and restores the window.
  m_job->Cancel();
  EndJob();
}

void CMessageView::ShowReport(const std::string& text) {
  // A box of its own (not modal): the window behind it keeps answering.
  auto* box = new wxDialog(wxGetTopLevelParent(this), wxID_ANY, "Hollowmere Pro", wxDefaultPosition, wxDefaultSize,
                           wxDEFAULT_DIALOG_STYLE, kTransferReportName);
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* label = new wxStaticText(box, wxID_ANY, wxString::FromUTF8(text));
  label->Wrap(box->FromDIP(420));
  top->Add(label, 0, wxALL, box->FromDIP(12));
  auto* ok = new wxButton(box, wxID_OK, "OK");
  top->Add(ok, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, box->FromDIP(12));
  box->SetSizerAndFit(top);
  // Both OK and closing destroy the box, since nothing else holds it.
  ok->Bind(wxEVT_BUTTON, [box](wxCommandEvent&) { box->Destroy(); });
  box->Bind(wxEVT_CLOSE_WINDOW, [box](wxCloseEvent&) { box->Destroy(); });
  box->CentreOnParent();
  box->Show();
  ok->SetFocus();
}

void CMessageView::OpenSelected() {
  TakeSelection();
  MessageSource* source = m_model.source();
  if (!source) return;
  // Each selected message opens in a window of its own.
  for (const ListedMessage& m : m_model.SelectedMessages()) {
    auto* wnd = new CMessageWnd(m_collection);
    wnd->Create(*source, m);
    wnd->Show();
  }
}

void CMessageView::OnAddToLists() {
  TakeSelection();
  // Only a single message goes into the dialog; SelectedMessages is also checked for empty.
  if (m_model.SelectedCount() != 1) return;
  std::vector<ListedMessage> one = m_model.SelectedMessages();
  if (one.empty()) return;
  AddToListDialog dlg(wxGetTopLevelParent(this), one[0]);
  dlg.ShowModal();
}

void CMessageView::SelectAllRows() {
  // Every row is selected in the model, so the control's selection need not be read first.
  m_model.SelectAll();
  ShowSelection();
  SetFocus();
}

void CMessageView::OnBeginDrag(wxListEvent&) {
  const std::string block = MakeTransferBlock();
  if (block.empty()) return;
  wxCustomDataObject data{wxDataFormat(kTransferFormatName)};
  data.SetData(block.size(), block.data());
  // DoDragDrop runs the whole drag. A drop on the tree reaches CAreasView::DropOn, which starts
  // the transfer through StartTransfer.
  wxDropSource drag(data, this);
  // A move unless the user holds Ctrl (a copy) while dragging.
  drag.DoDragDrop(wxDrag_DefaultMove);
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
  // Only Add to Lists has its own enabling rule here; the other items stay enabled whatever is
  // selected.
  menu.Enable(kIdAddToLists, SelectedCount() == 1);
  // The commands go to the main window.
  wxWindow* top = wxGetTopLevelParent(this);
  // wxID_NONE means the menu was dismissed without a choice.
  const int chosen = GetPopupMenuSelectionFromUser(menu);
  if (chosen != wxID_NONE && top) {
    wxCommandEvent command(wxEVT_MENU, chosen);
    // The frame's handlers from MakeMenu run the chosen command, just as they do for the menu bar.
    top->GetEventHandler()->ProcessEvent(command);
  }
}

void CMessageView::StoreSettings() {
  // The column widths are read back in the order the constructor inserted the columns.
  m_settings.fromWidth = GetColumnWidth(0);
  m_settings.toWidth = GetColumnWidth(1);
  m_settings.subjectWidth = GetColumnWidth(2);
  m_settings.dateWidth = GetColumnWidth(3);
  m_settings.sortOrder = m_model.sortOrder();
}

}  // namespace avwr
