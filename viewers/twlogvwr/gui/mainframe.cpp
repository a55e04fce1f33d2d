// CMainFrame: menus, keys, the dialog bar, the tick that follows the log,
// the toggles and the settings kept when the window closes.
#include "mainframe.h"

#include <algorithm>
#include <cerrno>
#include <vector>
#include <cstring>
#include <wx/dirdlg.h>
#include <wx/accel.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ccsdialogs.h"
#include "clipboardtext.h"
#include "connectdialog.h"
#include "finddialogs.h"
#include "helpservice.h"
#include "logsearch.h"
#include "logview.h"
#include "selectiontext.h"
#include "textcase.h"
#include "transferdialog.h"
#include "viewerids.h"
#include "workdialog.h"

namespace {

// The caption's suffix: UpdateTitle puts the host (when remote) and the log's label before it,
// joined by " - ".
constexpr const char* kWindowTitle = "Hollowmere Pro Log File Viewer";
// The caption of the box Find shows when the text is not found.
constexpr const char* kMessageTitle = "Tarnwick Log Viewer";
// The period of the frame's tick; RunHoldingTheLog stops the tick and restarts it with this same
// period.
constexpr int kTickMs = 100;
// The error box of the remote client.
constexpr const char* kRemoteMessageTitle = "Log File Viewer";
// The id of the client's notices, as events to the frame.
constexpr int kIdRemoteNotice = 0x6081;

// Each row ties a bar check box's id and label to the filter flag it sets; a row's index is also
// its index in m_typeBoxes, and SyncBoxes disables every row but All while the All flag is set.
const struct {
  int id;
  const char* label;
  TypeFlag flag;
} kTypeBoxes[] = {
    {kIdInfo, "Info", TypeFlag::Info},       {kIdWarning, "Warning", TypeFlag::Warning},
    {kIdError, "Error", TypeFlag::Error},    {kIdIO, "I/O", TypeFlag::IO},
    {kIdSystem, "System", TypeFlag::System}, {kIdAll, "All", TypeFlag::All},
};

// A placeholder submenu; RebuildRecent replaces its items and finds it as item 0 of the File menu,
// so it must stay first there.
wxMenu* RecentMenu() {
  auto* recent = new wxMenu;
  recent->Append(kIdRecentFirst, "Today");
  return recent;
}

}  // namespace

// The frame takes its first size and position from the stored settings; m_productFolder is the
// starting folder when the viewer starts on the product's logs, else ProductLogFolder(false), so
// Product Logs can always return to it; the find and filter histories start from the stored lists.
CMainFrame::CMainFrame(LogViewerSettings settings, eRegKeyType collection, std::string folder, LogSource source)
    : wxFrame(nullptr, wxID_ANY, kWindowTitle, wxPoint(settings.windowX, settings.windowY),
              wxSize(settings.windowW, settings.windowH)),
      m_settings(std::move(settings)),
      m_collection(collection),
      m_folder(std::move(folder)),
      m_source(source),
      m_productFolder(source == LogSource::Product ? m_folder : ProductLogFolder(false)),
      m_filterHistory(m_settings.filters),
      m_findHistory(m_settings.find),
      m_tick(this) {
  // The window's restored rectangle, kept apart from its maximized or iconized one, so
  // SaveSettings stores the size the window comes back to.
  m_normalRect = wxRect(m_settings.windowX, m_settings.windowY, m_settings.windowW, m_settings.windowH);
  BuildMenu();
  BuildBar();
  // The view reads the same m_log the frame opens and ticks; when the view changes Lock itself,
  // the bar's check box is brought in step.
  m_view = new CLogView(this, m_log);
  m_view->onLockChanged = [this] { SyncBoxes(); };
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_bar, 0, wxEXPAND);
  sizer->Add(m_view, 1, wxEXPAND);
  SetSizer(sizer);
  // Never smaller than the dialog bar and a few rows need: a stored or
  // default size below that is grown, and kept so.
  SetMinClientSize(sizer->GetMinSize());
  // GetMinSize now counts the frame's borders, menu and caption; a stored 200x100 window with a
  // 420x180 least size, for example, becomes 420x180.
  const wxSize least = GetMinSize();
  SetSize(wxSize(std::max(GetSize().x, least.x), std::max(GetSize().y, least.y)));
  // Without this a close before any size event would save the stored size that was too small.
  m_normalRect.SetSize(GetSize());

  wxAcceleratorEntry keys[] = {
      {wxACCEL_CTRL, 'C', kIdCopy},           {wxACCEL_CTRL, WXK_INSERT, kIdCopy},
      {wxACCEL_CTRL, 'F', kIdFind},           {wxACCEL_NORMAL, WXK_F3, kIdFindNext},
      {wxACCEL_SHIFT, WXK_F3, kIdFindPrev},   {wxACCEL_CTRL, WXK_F3, kIdFindSelected},
      {wxACCEL_CTRL, 'S', kIdFilter},         {wxACCEL_ALT, 'S', kIdFilterSelected},
      {wxACCEL_CTRL, 'T', kIdToolbar},        {wxACCEL_CTRL, 'N', kIdMenuToggle},
      {wxACCEL_CTRL, 'A', kIdOnTop},          {wxACCEL_CTRL, 'L', kIdLock},
      {wxACCEL_ALT, WXK_F4, kIdExit},           {wxACCEL_CTRL, 'R', kIdConnectRemote},
  };
  // The keys work with the menu hidden too: they are taken before any
  // control sees them.
  std::vector<wxAcceleratorEntry> table(std::begin(keys), std::end(keys));
  // The modifiers are built as the accelerator flags and must match exactly, so Ctrl+Shift+C does
  // not count as Ctrl+C.
  Bind(wxEVT_CHAR_HOOK, [this, table](wxKeyEvent& e) {
    int mods = (e.ControlDown() ? wxACCEL_CTRL : 0) | (e.AltDown() ? wxACCEL_ALT : 0) |
               (e.ShiftDown() ? wxACCEL_SHIFT : 0);
    int key = e.GetKeyCode();
    // The table holds upper-case letters: 'c' (99) becomes 'C' (67).
    if (key >= 'a' && key <= 'z') key -= 32;
    // Ctrl+A in the Find or Filter box selects its text, as in any text
    // box; elsewhere it is Always On Top.
    if (key == 'A' && mods == wxACCEL_CTRL) {
      wxWindow* focus = FindFocus();
      for (wxComboBox* box : {m_findBox, m_filterBox})
        if (focus && (focus == box || box->IsDescendant(focus))) {
          box->SelectAll();
          return;
        }
    }
    // The first matching key is sent as a menu command to the frame, so a key and its menu item
    // run the same handler.
    for (const wxAcceleratorEntry& a : table)
      if (a.GetKeyCode() == key && a.GetFlags() == mods) {
        wxCommandEvent command(wxEVT_MENU, a.GetCommand());
        command.SetEventObject(this);
        ProcessWindowEvent(command);
        return;
      }
    // A key not in the table goes on to the control that has focus.
    e.Skip();
  });

  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, kIdExit);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Copy(); }, kIdCopy);
  // Cancel changes nothing; OK takes the text into the history and searches at once in the chosen
  // direction.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) {
    FindDialog dlg(this, m_findText, m_findHistory.items());
    if (dlg.ShowModal() != wxID_OK) return;
    SetFindText(dlg.text());
    Find(dlg.direction());
  }, kIdFind);
  // F3 and Shift+F3 search again with the Find box's current text.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Find(FindDirection::Down); }, kIdFindNext);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Find(FindDirection::Up); }, kIdFindPrev);
  // Only a selection within one row becomes the find text; otherwise the command does nothing.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) {
    if (!m_view->HasSelection() || !m_view->SelectionOnOneRow()) return;
    SetFindText(m_view->SelectedText());
    Find(FindDirection::Down);
  }, kIdFindSelected);
  // The flags are applied first; if the text also changed (ignoring case), SetFilterText refilters
  // once, otherwise ApplyFilter does, so the flag change always takes effect and the log is
  // refiltered only once.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) {
    FilterDialog dlg(this, m_filter.flags(), m_filterHistory.items());
    if (dlg.ShowModal() != wxID_OK) return;
    m_filter.SetFlags(dlg.flags());
    SyncBoxes();
    std::string text = dlg.text();
    if (!tw::EqualsNoCase(text, m_filter.text()))
      SetFilterText(text);
    else
      ApplyFilter();
  }, kIdFilter);
  // A selection over several rows is ignored; otherwise the view's selected text becomes the
  // filter text.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) {
    if (m_view->HasSelection() && !m_view->SelectionOnOneRow()) return;
    SetFilterText(m_view->SelectedText());
  }, kIdFilterSelected);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { ToggleToolbar(); }, kIdToolbar);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { ToggleMenu(); }, kIdMenuToggle);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { ToggleOnTop(); }, kIdOnTop);
  // The key reaches here even when the menu item is disabled, hence the lockEnabled check.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) {
    if (!m_log.lockEnabled()) return;
    m_log.SetLocked(!m_log.locked());
    SyncBoxes();
  }, kIdLock);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { ShowHelp(); }, kIdHelp);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { ShowAbout(); }, kIdAbout);
  // The range covers every recent id; the index is checked against the list because the
  // placeholder "Today" also uses kIdRecentFirst when the list is empty. The date list is set
  // first so it and the shown log agree.
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
    int index = e.GetId() - kIdRecentFirst;
    if (index >= 0 && index < static_cast<int>(m_days.entries().size())) {
      m_dates->SetSelection(index);
      OpenSelected();
    }
  }, kIdRecentFirst, kIdRecentFirst + kRecentLogs - 1);
  // Ctrl+R arrives as a command even when the menu item is disabled, so the setting is checked
  // again here.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) {
    if (m_settings.remote) ConnectRemote();
  }, kIdConnectRemote);
  // As with Connect, the setting is checked because the command can come in while the item is
  // disabled.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) {
    if (m_settings.localDirectory) SelectLocalDirectory();
  }, kIdSelectLocal);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { SelectProductLogs(); }, kIdProductLogs);
  // The remote client's notices arrive as thread events with this id, queued by OnRemoteNotice and
  // RunHoldingTheLog.
  Bind(wxEVT_THREAD, &CMainFrame::OnRemoteEvent, this, kIdRemoteNotice);
  Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateUi, this);
  Bind(wxEVT_TIMER, &CMainFrame::OnTick, this);
  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
  Bind(wxEVT_CONTEXT_MENU, &CMainFrame::OnContextMenu, this);
  // Only a move of a restored, shown window changes the remembered position.
  Bind(wxEVT_MOVE, [this](wxMoveEvent& e) {
    if (!IsMaximized() && !IsIconized() && IsShown()) m_normalRect.SetPosition(GetPosition());
    e.Skip();
  });
  // Only a restored, shown window's rectangle is remembered, so maximizing keeps the earlier one.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    if (!IsMaximized() && !IsIconized() && IsShown()) m_normalRect = GetRect();
    e.Skip();
  });

  // The first fill: watch the folder, list, open the newest log.
  m_watch.Watch(m_folder);
  // Opens the newest log; the tick starts only after this first fill.
  ListLogs(true);
  m_tick.Start(kTickMs);
}

// Item ids here are shared with the key table, the context menu and OnUpdateUi, which sets their
// check and enable state.
void CMainFrame::BuildMenu() {
  auto* file = new wxMenu;
  file->AppendSubMenu(RecentMenu(), "Recent Lo&gs");
  file->AppendCheckItem(kIdProductLogs, "&Product Logs");
  file->AppendCheckItem(kIdSelectLocal, "Select &Local Directory...");
  file->AppendCheckItem(kIdConnectRemote, "&Connect To Remote...\tCtrl+R");
  file->AppendSeparator();
  file->Append(kIdExit, "E&xit\tAlt+F4");
  auto* edit = new wxMenu;
  edit->Append(kIdCopy, "&Copy\tCtrl+C");
  edit->AppendSeparator();
  edit->Append(kIdFind, "&Find...\tCtrl+F");
  edit->Append(kIdFindNext, "Find &Next\tF3");
  edit->Append(kIdFindPrev, "Find &Prev\tShift+F3");
  edit->Append(kIdFindSelected, "Find &Selected\tCtrl+F3");
  edit->AppendSeparator();
  edit->Append(kIdFilter, "Fi&lter...\tCtrl+S");
  edit->Append(kIdFilterSelected, "Fil&ter Selected\tAlt+S");
  auto* view = new wxMenu;
  view->AppendCheckItem(kIdToolbar, "&Toobar\tCtrl+T");
  view->AppendCheckItem(kIdMenuToggle, "Me&nu\tCtrl+N");
  view->AppendCheckItem(kIdOnTop, "&Always On Top\tCtrl+A");
  view->AppendCheckItem(kIdLock, "&Lock\tCtrl+L");
  auto* help = new wxMenu;
  help->Append(kIdHelp, "Hollowmere Pro Log Viewer &Help...");
  help->AppendSeparator();
  help->Append(kIdAbout, "&About Hollowmere Pro Log Viewer...");
  // The bar is kept in m_menuBar so ToggleMenu can detach it and put it back; while it is detached
  // the frame does not own it.
  m_menuBar = new wxMenuBar;
  m_menuBar->Append(file, "&File");
  m_menuBar->Append(edit, "&Edit");
  m_menuBar->Append(view, "View");
  m_menuBar->Append(help, "&Help");
  SetMenuBar(m_menuBar);
}

// The dialog bar: date list, type boxes, Lock, then the Find and Filter boxes pushed to the right
// by a stretch spacer.
void CMainFrame::BuildBar() {
  m_bar = new wxPanel(this, 100);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  m_dates = new wxChoice(m_bar, kIdDateList, wxDefaultPosition, wxSize(150, -1));
  row->Add(m_dates, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
  // m_typeBoxes[i] is created for kTypeBoxes[i], which SyncBoxes relies on.
  for (size_t i = 0; i < std::size(kTypeBoxes); ++i) {
    m_typeBoxes[i] = new wxCheckBox(m_bar, kTypeBoxes[i].id, kTypeBoxes[i].label);
    row->Add(m_typeBoxes[i], 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    TypeFlag flag = kTypeBoxes[i].flag;
    // One click sets one flag and refilters; ApplyFilter then runs SyncBoxes, so ticking All
    // disables the other boxes.
    m_typeBoxes[i]->Bind(wxEVT_CHECKBOX, [this, flag](wxCommandEvent& e) {
      m_filter.SetFlag(flag, e.IsChecked());
      ApplyFilter();
    });
  }
  m_lockBox = new wxCheckBox(m_bar, kIdLockBox, "Lock");
  row->Add(m_lockBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
  // SyncBoxes shows m_log.locked() afterwards, so the box ends up showing whatever lock state
  // m_log actually holds after the click.
  m_lockBox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
    m_log.SetLocked(e.IsChecked());
    if (m_log.locked()) m_view->ScrollToEnd();
    SyncBoxes();
  });
  row->AddStretchSpacer();
  row->Add(new wxStaticText(m_bar, wxID_ANY, "Find:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
  m_findBox = new wxComboBox(m_bar, kIdFindBox, "", wxDefaultPosition, wxSize(120, -1), 0, nullptr,
                             wxCB_DROPDOWN | wxTE_PROCESS_ENTER);
  row->Add(m_findBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
  row->Add(new wxStaticText(m_bar, wxID_ANY, "Filter:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
  m_filterBox = new wxComboBox(m_bar, kIdFilterBox, "", wxDefaultPosition, wxSize(120, -1), 0, nullptr,
                               wxCB_DROPDOWN | wxTE_PROCESS_ENTER);
  row->Add(m_filterBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
  m_bar->SetSizer(row);
  // Both boxes list their histories but start empty.
  RefillBox(m_findBox, m_findHistory);
  RefillBox(m_filterBox, m_filterHistory);
  m_findBox->SetValue("");
  m_filterBox->SetValue("");

  m_dates->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OpenSelected(); });
  // Choosing a history item filters at once; Enter also moves focus to the log so the keys act on
  // it.
  m_filterBox->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { SetFilterText(m_filterBox->GetValue().utf8_string()); });
  m_filterBox->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
    m_view->SetFocus();
    SetFilterText(m_filterBox->GetValue().utf8_string());
  });
  m_findBox->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { SetFindText(m_findBox->GetValue().utf8_string()); });
  // Enter searches down from the caret.
  m_findBox->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
    SetFindText(m_findBox->GetValue().utf8_string());
    Find(FindDirection::Down);
  });
  SyncBoxes();
}

// The typed value survives the Clear; ChangeValue puts it back without sending a text event.
void CMainFrame::RefillBox(wxComboBox* box, const HistoryList& history) {
  wxString value = box->GetValue();
  box->Clear();
  for (const auto& item : history.items()) box->Append(wxString::FromUTF8(item));
  box->ChangeValue(value);
}

// Pushes the filter and lock state into the bar; a type box disabled under All still shows its own
// flag.
void CMainFrame::SyncBoxes() {
  for (size_t i = 0; i < std::size(kTypeBoxes); ++i) {
    m_typeBoxes[i]->SetValue(m_filter.flag(kTypeBoxes[i].flag));
    if (kTypeBoxes[i].flag != TypeFlag::All) m_typeBoxes[i]->Enable(!m_filter.flag(TypeFlag::All));
  }
  m_lockBox->Enable(m_log.lockEnabled());
  m_lockBox->SetValue(m_log.locked());
}

// The day listed is recorded so OnTick can list again when the local date changes; open is false
// when the tick only refreshes the list and keeps the shown log.
void CMainFrame::ListLogs(bool open) {
  m_listedDay = LocalToday();
  m_days.List(m_folder, m_source, m_listedDay);
  m_dates->Clear();
  for (const auto& e : m_days.entries()) m_dates->Append(wxString::FromUTF8(e.label));
  RebuildRecent();
  // With no logs the shown log is emptied and the list's problem text shown, but only when asked
  // to open; a tick leaves the shown log as it is.
  if (m_days.entries().empty()) {
    if (open) {
      m_log.Open("", kNoLogLabel, m_filter);
      m_view->SetMessage(wxString::FromUTF8(m_days.Problem()));
      m_view->Reset();
      UpdateTitle();
      SyncBoxes();
    }
    return;
  }
  // Index 0 is the newest day.
  m_dates->SetSelection(0);
  if (open) OpenEntry(0);
}

// Nothing happens when the list has no selection.
void CMainFrame::OpenSelected() {
  int index = m_dates->GetSelection();
  if (index != wxNOT_FOUND) OpenEntry(index);
}

// In remote mode the day is fetched instead; index must be within the list.
void CMainFrame::OpenEntry(int index) {
  if (m_remoteMode != RemoteMode::Off) {
    OpenRemote(index);
    return;
  }
  const LogDayEntry& e = m_days.entries()[static_cast<size_t>(index)];
  std::string path = m_folder + "/" + e.fileName;
  // errno is read right after Open failed, before anything else can change it.
  if (m_log.Open(path, e.label, m_filter) == TailState::CannotOpen)
    m_view->SetMessage(wxString::FromUTF8("Cannot open " + path + ": " + std::strerror(errno)));
  m_view->Reset();
  UpdateTitle();
  SyncBoxes();
}

// A remote log's caption starts with the host; a local one's with LogTitle of its source, folder
// and label.
void CMainFrame::UpdateTitle() {
  if (m_remoteMode != RemoteMode::Off && m_remote) {
    SetTitle(wxString::FromUTF8(m_remote->host() + " " + m_log.label() + " - " + kWindowTitle));
    return;
  }
  SetTitle(wxString::FromUTF8(LogTitle(m_source, m_folder, m_log.label()) + " - " + kWindowTitle));
}

// Does nothing while the menu is hidden, which is why ToggleMenu calls it again when the menu
// comes back.
void CMainFrame::RebuildRecent() {
  wxMenuBar* bar = m_menuBar;
  if (!bar) return;
  wxMenu* file = bar->GetMenu(0);
  wxMenuItem* item = file->FindItemByPosition(0);
  wxMenu* recent = item->GetSubMenu();
  while (recent->GetMenuItemCount() > 0) recent->Destroy(recent->FindItemByPosition(0));
  // At most kRecentLogs entries; with none, the disabled submenu holds the placeholder "Today".
  size_t n = std::min<size_t>(m_days.entries().size(), kRecentLogs);
  for (size_t i = 0; i < n; ++i)
    recent->Append(kIdRecentFirst + static_cast<int>(i), wxString::FromUTF8(m_days.entries()[i].label));
  if (n == 0) recent->Append(kIdRecentFirst, "Today");
  item->Enable(n > 0);
}

void CMainFrame::ApplyFilter() {
  m_log.SetFilter(m_filter);
  m_view->Reset();
  SyncBoxes();
}

// Text equal to the current filter ignoring case changes nothing, so "Error" after "error" does
// not refilter; empty text clears the text filter but is not added to the history.
void CMainFrame::SetFilterText(const std::string& text) {
  if (tw::EqualsNoCase(text, m_filter.text())) return;
  m_filter.SetText(text);
  if (!text.empty()) {
    m_filterHistory.Add(text);
    RefillBox(m_filterBox, m_filterHistory);
    // Item 0 of the refilled box is selected.
    m_filterBox->SetSelection(0);
  }
  ApplyFilter();
}

// Only records the text and its history; Find searches.
void CMainFrame::SetFindText(const std::string& text) {
  if (tw::EqualsNoCase(text, m_findText)) return;
  m_findText = text;
  if (!text.empty()) {
    m_findHistory.Add(text);
    RefillBox(m_findBox, m_findHistory);
    m_findBox->SetSelection(0);
  }
}

// The text searched is the Find box's current value; an empty box does nothing. The search starts
// at the caret and runs while the log is held; a cancelled search ends silently.
void CMainFrame::Find(FindDirection direction) {
  std::string text = m_findBox->GetValue().utf8_string();
  if (text.empty()) return;
  WorkProgress progress;
  SearchResult result;
  const TextPosition from = m_view->caret();
  RunHoldingTheLog("Find", "Searching the log...", progress,
                   [&] { result = SearchLog(m_log, text, from, direction, progress); });
  if (result.end == SearchEnd::Cancelled) return;
  if (result.end == SearchEnd::NotFound) {
    wxMessageBox(kSearchNotFound, kMessageTitle, wxOK | wxICON_INFORMATION, this);
    return;
  }
  m_view->ShowHit(result.hit);
  SyncBoxes();
}

// The text is built while the log is held; it reaches the clipboard only if it was built and the
// clipboard could be opened, and the clipboard then owns the data object.
void CMainFrame::Copy() {
  if (!m_view->HasSelection()) return;
  WorkProgress progress;
  CopyText text;
  bool built = false;
  const TextPosition from = m_view->selectionStart(), to = m_view->selectionEnd();
  RunHoldingTheLog("Copy", "Copying the selection...", progress,
                   [&] { built = SelectionText(m_log, from, to, text, progress); });
  if (!built) return;
  if (wxTheClipboard->Open()) {
    wxTheClipboard->SetData(new Utf8ClipboardText(std::move(text)));
    wxTheClipboard->Close();
  }
}

// The tick is stopped so the log is not advanced while the work reads it; remote notices that
// arrive meanwhile are held by OnRemoteEvent and queued again here in arrival order.
bool CMainFrame::RunHoldingTheLog(const wxString& title, const wxString& text, WorkProgress& progress,
                                  const std::function<void()>& work) {
  m_tick.Stop();
  m_holding = true;
  const bool done = RunBeside(this, title, text, progress, work);
  m_holding = false;
  m_tick.Start(kTickMs);
  // Queued again rather than handled here, so each still passes OnRemoteEvent's check against the
  // client's current generation.
  for (const HeldNotice& n : m_held) {
    auto* e = new wxThreadEvent(wxEVT_THREAD, kIdRemoteNotice);
    e->SetInt(n.notice);
    e->SetExtraLong(n.generation);
    e->SetString(n.text);
    wxQueueEvent(this, e);
  }
  m_held.clear();
  return done;
}

// Each tick may list the folder again, then advances the log and tells the view what changed.
void CMainFrame::OnTick(wxTimerEvent&) {
  // While the list is the remote service's, the local folder is not
  // listed again (not even at a new day).
  const bool local = m_remoteMode == RemoteMode::Off;
  tw::FolderChange change = local ? m_watch.Look() : tw::FolderChange::None;
  tw::LogDate today = LocalToday();
  // The list is redone when file names changed or the local date is no longer the one listed.
  if (local && (change == tw::FolderChange::Names || today != m_listedDay)) {
    int selected = m_dates->GetSelection();
    // The selected day's date, so the selection can be found again in the new list; an empty date
    // when nothing was selected.
    tw::LogDate remembered = selected != wxNOT_FOUND ? m_days.entries()[static_cast<size_t>(selected)].date
                                                     : tw::LogDate{};
    bool wasShown = m_log.state() == TailState::Shown;
    ListLogs(false);
    int index = m_days.IndexOf(remembered);
    // When following the newest log (locked) or showing nothing, the top entry is opened unless
    // the remembered day is already there: locked on today at index 0 stays; a new file pushing it
    // to index 1 opens the new one.
    if ((m_log.locked() || !wasShown) && !m_days.entries().empty() && index != 0) {
      OpenEntry(0);  // a newer log appeared (or the first one)
    } else if (index >= 0) {
      m_dates->SetSelection(index);
      // The shown day's label changes at midnight ("Today" becomes
      // "Yesterday"); the caption and Lock follow it.
      if (wasShown && m_days.entries()[static_cast<size_t>(index)].date == remembered) {
        m_log.Relabel(m_days.entries()[static_cast<size_t>(index)].label);
        UpdateTitle();
        SyncBoxes();
      }
    } else if (m_days.entries().empty() && wasShown) {
      m_view->SetMessage(wxString::FromUTF8(m_days.Problem()));
    }
  }
  // A truncated or replaced file redraws the view from the start; rows indexed before the current
  // ones are prepended; otherwise only appended rows are added.
  TickResult r = m_log.Tick();
  if (r.change == LogChange::Truncated || r.change == LogChange::Replaced) {
    m_view->Reset();
  } else if (r.change == LogChange::Indexed) {
    m_view->RowsPrepended(r.prependedRows);
  } else if (r.newRows > 0) {
    m_view->RowsAdded();
  }
  m_view->Ticked();
  int selected = m_dates->GetSelection();
  // When the newest local log is shown and changed, its list label is rewritten from the indexed
  // size and then selected again.
  if (local && selected == 0 && r.change != LogChange::None && m_log.state() == TailState::Shown) {
    m_days.UpdateSize(0, m_log.file().IndexedBytes());
    m_dates->SetString(0, wxString::FromUTF8(m_days.entries()[0].label));
    m_dates->SetSelection(0);
  }
}

// Serves both the menu bar and the context menu, whose items share these ids; any other id is
// skipped.
void CMainFrame::OnUpdateUi(wxUpdateUIEvent& e) {
  switch (e.GetId()) {
    case kIdToolbar: e.Check(m_bar->IsShown()); break;
    case kIdMenuToggle: e.Check(GetMenuBar() != nullptr); break;
    case kIdOnTop: e.Check((GetWindowStyleFlag() & wxSTAY_ON_TOP) != 0); break;
    case kIdLock:
      e.Enable(m_log.lockEnabled());
      e.Check(m_log.locked());
      break;
    case kIdCopy: e.Enable(m_view->HasSelection()); break;
    case kIdSelectLocal:
      e.Enable(m_settings.localDirectory != 0);
      // Neither source is checked while remote mode is on.
      e.Check(m_remoteMode == RemoteMode::Off && m_source == LogSource::LocalFolder);
      break;
    case kIdProductLogs: e.Check(m_remoteMode == RemoteMode::Off && m_source == LogSource::Product); break;
    case kIdConnectRemote:
      e.Enable(m_settings.remote != 0);
      e.Check(m_remoteMode == RemoteMode::Connecting || m_remoteMode == RemoteMode::Shown);
      break;
    case kIdFindNext:
    case kIdFindPrev: e.Enable(!m_findBox->GetValue().empty()); break;
    case kIdFindSelected: e.Enable(m_view->HasSelection() && m_view->SelectionOnOneRow()); break;
    case kIdFilterSelected: e.Enable(!m_view->HasSelection() || m_view->SelectionOnOneRow()); break;
    default: e.Skip(); break;
  }
}

// Built anew for each click with the main menu's ids, so the same handlers and OnUpdateUi apply;
// the menu on the stack owns the submenu.
void CMainFrame::OnContextMenu(wxContextMenuEvent& e) {
  wxMenu menu;
  wxMenu* recent = new wxMenu;
  size_t n = std::min<size_t>(m_days.entries().size(), kRecentLogs);
  for (size_t i = 0; i < n; ++i)
    recent->Append(kIdRecentFirst + static_cast<int>(i), wxString::FromUTF8(m_days.entries()[i].label));
  if (n == 0) recent->Append(kIdRecentFirst, "Today");
  menu.AppendSubMenu(recent, "Recent Lo&gs")->Enable(n > 0);
  menu.AppendSeparator();
  menu.Append(kIdCopy, "&Copy\tCtrl+C");
  menu.AppendSeparator();
  menu.Append(kIdFind, "&Find...\tCtrl+F");
  menu.Append(kIdFindNext, "Find &Next\tF3");
  menu.Append(kIdFindPrev, "Find &Prev\tShift+F3");
  menu.Append(kIdFindSelected, "Find &Selected\tCtrl+F3");
  menu.AppendSeparator();
  menu.Append(kIdFilter, "Filter...\tCtrl+S");
  menu.Append(kIdFilterSelected, "Filter Selected\tAlt+S");
  menu.AppendSeparator();
  menu.AppendCheckItem(kIdToolbar, "&Toobar\tCtrl+T");
  menu.AppendCheckItem(kIdMenuToggle, "&Menu\tCtrl+N");
  menu.AppendCheckItem(kIdOnTop, "Always On Top\tCtrl+A");
  menu.AppendCheckItem(kIdLock, "&Lock\tCtrl+L");
  menu.AppendSeparator();
  menu.Append(kIdHelp, "Hollowmere Pro Log Viewer Help...");
  menu.AppendSeparator();
  menu.Append(kIdAbout, "&About Hollowmere Pro Log File Viewer...");
  menu.AppendSeparator();
  menu.Append(kIdExit, "E&xit\tAlt+F4");
  PopupMenu(&menu, ScreenToClient(e.GetPosition()));
}

// The bar's state goes to the settings at once; Layout gives its room to the view.
void CMainFrame::ToggleToolbar() {
  m_bar->Show(!m_bar->IsShown());
  m_settings.toolbar = m_bar->IsShown() ? 1 : 0;
  Layout();
}

// m_menuBar is kept while detached; the Recent submenu is rebuilt on return since the list may
// have changed meanwhile.
void CMainFrame::ToggleMenu() {
  // Window managers keep the caption; the menu alone goes.
  if (GetMenuBar()) {
    SetMenuBar(nullptr);
    m_settings.menu = 0;
  } else {
    SetMenuBar(m_menuBar);
    RebuildRecent();
    m_settings.menu = 1;
  }
  Layout();
}

// XOR flips only the stay-on-top bit.
void CMainFrame::ToggleOnTop() {
  SetWindowStyleFlag(GetWindowStyleFlag() ^ wxSTAY_ON_TOP);
  m_settings.onTop = (GetWindowStyleFlag() & wxSTAY_ON_TOP) ? 1 : 0;
}

// Stored toolbar, on-top and menu states are applied before the first Show, so the window does not
// appear and then change; maximizing comes after the layout.
void CMainFrame::ShowFirst() {
  if (m_settings.toolbar == 0) m_bar->Hide();
  if (m_settings.onTop) SetWindowStyleFlag(GetWindowStyleFlag() | wxSTAY_ON_TOP);
  if (m_settings.menu == 0) SetMenuBar(nullptr);
  Layout();
  if (m_settings.isZoomed) Maximize(true);
  Show(true);
  Raise();
  m_view->SetFocus();
  if (m_log.locked()) m_view->ScrollToEnd();
}

// The restored rectangle is saved even when maximized; isZoomed maximizes it again next time.
void CMainFrame::SaveSettings() {
  m_settings.filters = m_filterHistory.items();
  m_settings.find = m_findHistory.items();
  m_settings.isZoomed = IsMaximized() ? 1 : 0;
  m_settings.windowX = m_normalRect.x;
  m_settings.windowY = m_normalRect.y;
  m_settings.windowW = m_normalRect.width;
  m_settings.windowH = m_normalRect.height;
  m_settings.toolbar = m_bar->IsShown() ? 1 : 0;
  m_settings.menu = GetMenuBar() ? 1 : 0;
  m_settings.onTop = (GetWindowStyleFlag() & wxSTAY_ON_TOP) ? 1 : 0;
  m_settings.Save(m_collection);  // a key that cannot be made: nothing is saved
}

// The tick and the remote client end before the settings are saved; a detached menu is attached
// again so the frame deletes it with itself; Skip lets the default close destroy the window.
void CMainFrame::OnClose(wxCloseEvent& e) {
  m_tick.Stop();
  if (m_remote) m_remote->End();
  SaveSettings();
  if (!GetMenuBar()) SetMenuBar(m_menuBar);  // the frame deletes it
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->Quit();
  e.Skip();
}

void CMainFrame::ShowHelp() {
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->ContextHelp(kViewerHelpTopic);
}

void CMainFrame::ShowAbout() {
  CCSDialog dlg(this, 100, "About Hollowmeer Pro Log File Viewer");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(&dlg, wxID_ANY, "Hollowmere Pro Log File Viewer"), 0, wxALL, 10);
  sizer->Add(new wxStaticText(&dlg, 1020, wxString::Format("Version %s", TWLOGVWR_VERSION)), 0,
             wxLEFT | wxRIGHT, 10);
  sizer->Add(new wxStaticText(&dlg, wxID_ANY, "Copyright Tarnwick Ltd"), 0, wxALL, 10);
  sizer->Add(dlg.CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxALL, 10);
  dlg.SetSizerAndFit(sizer);
  dlg.ShowModal();
}

// The logs of a folder the user picks ("twYYMMDD.log", a mail server's);
// a remote client under way goes on, as it does when the product's logs
// are chosen.
void CMainFrame::SelectLocalDirectory() {
  // The dialog opens at the current folder and accepts only an existing one.
  wxDirDialog dlg(this, "Select Log File Directory", wxString::FromUTF8(m_folder), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return;
  m_folder = dlg.GetPath().utf8_string();
  m_source = LogSource::LocalFolder;
  // The remote client is not ended here.
  m_remoteMode = RemoteMode::Off;  // a list the client sends later takes over again
  m_watch.Watch(m_folder);
  ListLogs(true);
}

// Back to the product's own logs from a folder the user chose or a remote
// service (whose client goes on, as with a chosen folder).
void CMainFrame::SelectProductLogs() {
  m_folder = m_productFolder;
  m_source = LogSource::Product;
  m_remoteMode = RemoteMode::Off;
  m_watch.Watch(m_folder);
  ListLogs(true);
}

// The connection form starts from the stored settings, which are saved only after OK; the client
// is made once and reused; a pending day is dropped and every type flag set before the client
// starts.
void CMainFrame::ConnectRemote() {
  RemoteConnectSettings settings;
  settings.Load(m_collection);
  RemoteConnectForm form(settings);
  RemoteConnectDialog dlg(this, form);
  if (dlg.ShowModal() != wxID_OK) return;
  form.settings().Save(m_collection);  // a key that cannot be made: nothing is kept
  if (!m_remote) m_remote = std::make_unique<RemoteLogClient>(static_cast<RemoteLogSink&>(*this), m_downloads.path());
  m_remoteMode = RemoteMode::Connecting;
  m_pendingDay = {};
  m_filter.SetFlags(kAllTypeFlags);
  ApplyFilter();
  m_remote->Start(form.Connection());
  // The password's characters are overwritten with zeros once Start has been given the connection.
  form.password.assign(form.password.size(), '\0');
}

// The generation travels in the event's extra long so OnRemoteEvent can drop notices from an
// earlier run.
void CMainFrame::OnRemoteNotice(RemoteNotice notice, unsigned generation, const std::string& text) {
  // On the client's thread: only queued, never a window touched.
  auto* e = new wxThreadEvent(wxEVT_THREAD, kIdRemoteNotice);
  e->SetInt(static_cast<int>(notice));
  e->SetExtraLong(static_cast<long>(generation));
  e->SetString(wxString::FromUTF8(text));
  wxQueueEvent(this, e);
}

// While a Find or Copy holds the log, notices are only kept; RunHoldingTheLog queues them again.
void CMainFrame::OnRemoteEvent(wxThreadEvent& e) {
  if (m_holding) {
    m_held.push_back({e.GetInt(), e.GetExtraLong(), e.GetString()});
    return;
  }
  // A notice of a thread that was stopped or replaced meanwhile is stale.
  if (!m_remote || static_cast<unsigned>(e.GetExtraLong()) != m_remote->generation()) return;
  switch (static_cast<RemoteNotice>(e.GetInt())) {
    case RemoteNotice::ListReady: ShowRemoteList(); break;
    case RemoteNotice::Error:
      wxMessageBox(e.GetString(), kRemoteMessageTitle, wxOK | wxICON_WARNING, this);
      // An error is shown first, then the viewer leaves remote mode.
      LeaveRemote();
      break;
    case RemoteNotice::Restart: m_remote->Restart(); break;
  }
}

// The list comes from the client's days; each entry gets a remote file name, size 0 and a label
// relative to today.
void CMainFrame::ShowRemoteList() {
  m_remoteMode = RemoteMode::Shown;
  const tw::LogDate today = LocalToday();
  std::vector<LogDayEntry> entries;
  for (const tw::LogDate& d : m_remote->days())
    entries.push_back({d, tw::EventLogFileName(kRemoteLogPrefix, d), 0, DayLabel(d, today)});
  m_days.Assign(std::move(entries));
  m_dates->Clear();
  for (const auto& entry : m_days.entries()) m_dates->Append(wxString::FromUTF8(entry.label));
  RebuildRecent();
  if (m_days.entries().empty()) {
    // Nothing to ask the service for.
    m_log.Open("", kNoLogLabel, m_filter);
    m_view->Reset();
    UpdateTitle();
    SyncBoxes();
    return;
  }
  // m_pendingDay is the day OpenRemote was asked for before the client restarted; if it is not in
  // the new list the newest day is opened.
  int index = m_days.IndexOf(m_pendingDay);
  m_pendingDay = {};
  if (index < 0) index = 0;
  m_dates->SetSelection(index);
  OpenRemote(index);
}

// The entry is copied because a list notice handled while the progress dialog runs can reassign
// m_days.
void CMainFrame::OpenRemote(int index) {
  const LogDayEntry entry = m_days.entries()[static_cast<size_t>(index)];
  // The old day's rows go before the download is written.
  m_log.Open("", entry.label, m_filter);  // the file is written anew
  m_view->Reset();
  // Request returning 0 means the client has ended; the day is kept and fetched once the restarted
  // client has the list.
  if (m_remote->Request(entry.date) == 0) {
    // The client has ended (the service closed the data connection, or
    // Cancel): it starts again and fetches this day once it has the list.
    m_pendingDay = entry.date;
    m_remoteMode = RemoteMode::Connecting;
    m_remote->Restart();
    return;
  }
  TransferProgressDialog progress(this, [this] { return m_remote->transfer(); });
  // Cancel stops the transfer; the part that arrived is still opened below.
  if (progress.ShowModal() != wxID_OK) m_remote->Stop();  // Cancel: what arrived is shown
  // LeaveRemote, run for an error notice during the dialog, sets Failed.
  if (m_remoteMode == RemoteMode::Failed) return;  // an error came meanwhile and was shown
  const std::string path = m_remote->DownloadPath(entry.date);
  if (m_log.Open(path, entry.label, m_filter) == TailState::CannotOpen)
    m_view->SetMessage(wxString::FromUTF8("Cannot open " + path + ": " + std::strerror(errno)));
  m_view->Reset();
  UpdateTitle();
  SyncBoxes();
}

// Ends the client and leaves an empty list and no log; Failed keeps OnTick from listing the local
// folder until Product Logs or a chosen folder turns remote mode off.
void CMainFrame::LeaveRemote() {
  m_remote->End();
  m_remoteMode = RemoteMode::Failed;
  m_days.Assign({});
  m_dates->Clear();
  RebuildRecent();
  m_log.Open("", kNoLogLabel, m_filter);
  m_view->Reset();
  UpdateTitle();
  SyncBoxes();
}
