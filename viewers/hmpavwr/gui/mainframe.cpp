// CMainFrame: the main window's layout, commands and kept settings.
#include "mainframe.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include <wx/accel.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include "areasview.h"
#include "ccsdialogs.h"
#include "firstopenlayout.h"
#include "helpservice.h"
#include "messagelistmodel.h"
#include "messageview.h"
#include "viewerids.h"

namespace avwr {

// Settings are loaded first, as the list, the splitter and the window place below all read them.
CMainFrame::CMainFrame(eRegKeyType collection, const std::string& dataRoot)
    : wxFrame(nullptr, wxID_ANY, kViewerTitle), m_collection(collection) {
  m_settings.Load(collection);
  CreateStatusBar(4);
  SetStatusBarPane(0);
  MakeMenu();

  m_splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE);
  m_splitter->SetMinimumPaneSize(20);
  // The list is made before the tree because the tree's constructor takes the list. Both share one
  // transfer registry, so a block made by the list can be taken by the tree.
  m_list = new CMessageView(m_splitter, m_settings, collection, m_transfers);
  m_tree = new CAreasView(m_splitter, *m_list, m_transfers);
  m_splitter->SplitVertically(m_tree, m_list, static_cast<int>(m_settings.areaViewWidth));
  // The tree is loaded after the split, so FitToTexts can measure items already placed in the
  // control.
  m_tree->LoadTree(collection, dataRoot);
  // Without a kept place, the widths are fitted to the texts; FitToTexts then applies them from
  // m_settings.
  if (!m_settings.placeKept) FitToTexts();

  // This is read after FitToTexts, so a first open uses whatever that put in the settings.
  m_normal = wxRect(m_settings.windowX, m_settings.windowY, m_settings.windowW, m_settings.windowH);
  SetSize(m_normal);
  // Both handlers Skip, so the frame's own size and move handling still runs after the place is
  // noted.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    RememberPlace();
    e.Skip();
  });
  Bind(wxEVT_MOVE, [this](wxMoveEvent& e) {
    RememberPlace();
    e.Skip();
  });
  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
  Bind(wxEVT_MENU_OPEN, &CMainFrame::OnMenuOpen, this);

  // Each tick asks the list to reload when its source has changed; CheckForChanges returns at once
  // during a job or when nothing changed.
  m_changes.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { m_list->CheckForChanges(); });
  m_changes.Start(kChangeCheckMs);
}

CMainFrame::~CMainFrame() {
  // The timer is stopped first, so no tick runs while the window is torn down.
  m_changes.Stop();
  // The list's source belongs to a node of the tree: the list lets go of it
  // before the panes go.
  m_list->Detach();
}

void CMainFrame::FitToTexts() {
  // Every label at its depth, the collapsed nodes' (the days) included.
  std::vector<LabelExtent> labels;
  // Each entry pairs an item with its depth: the root is at 0 and each child one deeper than its
  // parent.
  std::vector<std::pair<wxTreeItemId, int>> stack = {{m_tree->GetRootItem(), 0}};
  while (!stack.empty()) {
    auto [item, depth] = stack.back();
    stack.pop_back();
    if (!item.IsOk()) continue;
    labels.push_back({depth, m_tree->GetTextExtent(m_tree->GetItemText(item)).x});
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = m_tree->GetFirstChild(item, cookie); c.IsOk(); c = m_tree->GetNextChild(item, cookie))
      stack.push_back({c, depth + 1});
  }
  // Where the tree puts the texts of the root and of its first child.
  TreeTextPlace place{0, static_cast<int>(m_tree->GetIndent())};
  // The text places come from the control when it reports the root's text rectangle; otherwise
  // text starts at 0 with the control's indent. The indent is taken from the first child only when
  // that child's text lies right of the root's.
  wxRect root, child;
  wxTreeItemIdValue cookie;
  const wxTreeItemId first = m_tree->GetFirstChild(m_tree->GetRootItem(), cookie);
  if (m_tree->GetBoundingRect(m_tree->GetRootItem(), root, true)) {
    place.textX = root.x;
    if (first.IsOk() && m_tree->GetBoundingRect(first, child, true) && child.x > root.x) place.indent = child.x - root.x;
  }
  // A date with its time as wide as the list draws one.
  struct tm wide {};
  // tm_year counts from 1900 and tm_mon from 0, and tm_isdst of -1 leaves daylight saving to
  // mktime. The result is formatted by ListDateText and measured in the list's font.
  wide.tm_year = 100;
  wide.tm_mon = 11;
  wide.tm_mday = 28;
  wide.tm_hour = 23;
  wide.tm_min = 58;
  wide.tm_sec = 58;
  wide.tm_isdst = -1;
  const int date = m_list->GetTextExtent(wxString::FromUTF8(ListDateText(mktime(&wide)))).x;
  // em is the width of "M" in the list's font; the padding, margin and extra chrome below are
  // given in ems.
  const int em = m_list->GetTextExtent("M").x;
  WindowFrame frame;
  frame.cellPadding = 2 * em;
  frame.paneMargin = em;
  // This is everything around the panes: the frame's border (outer width minus client width), the
  // sash, a vertical scroll bar and two ems.
  frame.chrome = GetSize().x - GetClientSize().x + m_splitter->GetSashSize() +
                 wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_list) + 2 * em;
  // A window on no display measures display 0. The width is the client area right of the window's
  // left edge, with a negative x counted as 0; a 1920-wide area with windowX 100 leaves 1820.
  const int display = wxDisplay::GetFromWindow(this);
  frame.screenWidth = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea().width -
                      std::max(0, m_settings.windowX);
  FitFirstOpen(m_settings, labels, place, date, frame);
  // The fitted widths are applied from m_settings. Columns 0 to 3 are From, To, Subject and Date,
  // in the order CMessageView inserts them.
  m_splitter->SetSashPosition(static_cast<int>(m_settings.areaViewWidth));
  m_list->SetColumnWidth(0, m_settings.fromWidth);
  m_list->SetColumnWidth(1, m_settings.toWidth);
  m_list->SetColumnWidth(2, m_settings.subjectWidth);
  m_list->SetColumnWidth(3, m_settings.dateWidth);
}

void CMainFrame::MakeMenu() {
  auto* bar = new wxMenuBar;
  auto* file = new wxMenu;
  file->Append(kIdOpen, "&Open...\tCtrl+O", "Open selected messages\\Open Messages");
  file->AppendSeparator();
  file->Append(kIdExit, "E&xit");
  bar->Append(file, "&File");
  auto* edit = new wxMenu;
  edit->Append(kIdCopy, "&Copy\tCtrl+C");
  edit->Append(kIdPaste, "&Paste\tCtrl+V");
  edit->Append(kIdDelete, "&Delete\tDel", "Delete selected messages");
  edit->Append(kIdSelectAll, "Select All\tCtrl+A", "Select all messages in current folder");
  edit->Append(kIdAddToLists, "Add to Hollowmere Pro\tCtrl+S", "Add information to Hollowmere Pro list");
  bar->Append(edit, "&Edit");
  auto* help = new wxMenu;
  help->Append(kIdViewerHelp, "Archive Viewer Help...", "Open the archive viewer help file");
  help->AppendSeparator();
  help->Append(kIdAboutViewer, "&About Archive Viewer...");
  bar->Append(help, "&Help");
  SetMenuBar(bar);

  // Ctrl+Insert and Shift+Insert repeat Copy and Paste; F6 and Shift+F6 move between the two
  // panes.
  wxAcceleratorEntry keys[] = {
      {wxACCEL_CTRL, WXK_INSERT, kIdCopy},   {wxACCEL_SHIFT, WXK_INSERT, kIdPaste},
      {wxACCEL_NORMAL, WXK_F6, kIdNextPane}, {wxACCEL_SHIFT, WXK_F6, kIdPreviousPane},
  };
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(std::size(keys)), keys));

  // The list's context menu sends its commands to this frame, so these handlers serve both menus.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { m_list->OpenSelected(); }, kIdOpen);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, kIdExit);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { m_list->Copy(); }, kIdCopy);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { m_tree->Paste(); }, kIdPaste);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { m_list->DeleteSelected(); }, kIdDelete);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { m_list->SelectAllRows(); }, kIdSelectAll);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) {
    m_list->SetFocus();
    m_list->OnAddToLists();
  }, kIdAddToLists);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { ShowHelp(); }, kIdViewerHelp);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { ShowAbout(); }, kIdAboutViewer);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { SwitchPane(true); }, kIdNextPane);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { SwitchPane(false); }, kIdPreviousPane);
  // Open, Copy and Delete need at least one selected row, Add to Lists exactly one, and Select All
  // any row; Paste is handled in OnMenuOpen instead. m_list is still null while MakeMenu runs,
  // because the list is made after it.
  auto selected = [this](wxUpdateUIEvent& e) { e.Enable(m_list && m_list->SelectedCount() > 0); };
  for (int id : {kIdCopy, kIdDelete, kIdOpen}) Bind(wxEVT_UPDATE_UI, selected, id);
  Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(m_list && m_list->SelectedCount() == 1); },
       kIdAddToLists);
  Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(m_list && m_list->GetItemCount() > 0); },
       kIdSelectAll);
}

void CMainFrame::OnMenuOpen(wxMenuEvent& event) {
  // The clipboard is asked only when the menu opens (it is the X server's).
  if (wxMenuBar* bar = GetMenuBar()) bar->Enable(kIdPaste, m_tree->CanPaste());
  // The event is skipped so the menu still opens as usual.
  event.Skip();
}

void CMainFrame::SwitchPane(bool forward) {
  (void)forward;  // two panes: either way is the other one
  if (m_tree->HasFocus())
    m_list->SetFocus();
  else
    m_tree->SetFocus();
}

void CMainFrame::RememberPlace() {
  // Only the normal place is kept, so closing while maximised or iconised stores the size the
  // window had before.
  if (IsMaximized() || IsIconized() || !IsShown()) return;
  m_normal = GetRect();
}

void CMainFrame::OnClose(wxCloseEvent& event) {
  m_changes.Stop();
  m_settings.windowX = m_normal.x;
  m_settings.windowY = m_normal.y;
  m_settings.windowW = m_normal.width;
  m_settings.windowH = m_normal.height;
  // The sash position is clamped at 0 because the setting is unsigned.
  m_settings.areaViewWidth = static_cast<unsigned>(std::max(0, m_splitter->GetSashPosition()));
  // The list writes its column widths and sort order into m_settings before they are saved.
  m_list->StoreSettings();
  m_settings.Save(m_collection);
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->Quit();
  // The event is skipped so the default close handling destroys the frame.
  event.Skip();
}

void CMainFrame::ShowHelp() {
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->ContextHelp(kViewerHelpTopic);
}

void CMainFrame::ShowAbout() {
  // The dialog is on the stack and modal, so it is gone once ShowModal returns.
  CCSDialog dlg(this, 100, "About Hollowmere Pro Archive Viewer");
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticText(&dlg, wxID_ANY, "Hollowmere Pro Archive Viewer V1.0.4"), 0, wxALL, 10);
  top->Add(new wxStaticText(&dlg, wxID_ANY, "Shows, copies and releases the messages Hollowmere Pro archived."), 0,
           wxLEFT | wxRIGHT | wxBOTTOM, 10);
  top->Add(dlg.CreateButtonSizer(wxOK), 0, wxALIGN_RIGHT | wxALL, 10);
  dlg.SetSizerAndFit(top);
  dlg.ShowModal();
}

}  // namespace avwr
