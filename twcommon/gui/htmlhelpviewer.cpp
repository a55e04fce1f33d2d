// HtmlHelpViewer: help topics through wxHtmlHelpController.
#include "htmlhelpviewer.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/html/helpwnd.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpdlg.h>
#include <wx/html/helpfrm.h>
#include <wx/splitter.h>
#include <wx/treectrl.h>
#include <wx/msgdlg.h>
#include <wx/tipwin.h>
#include <wx/utils.h>

#include "eventlog.h"

namespace tw {

namespace {

// Pixels beside the widest title of the contents: the scroll bar and a
// margin.
constexpr int kContentsMargin = 40;

// The widest line of a contents tree: each title's text, indented by its
// depth, with its picture.
int WidestTitle(wxTreeCtrl* tree, const wxTreeItemId& item, int depth) {
  int widest = 0;
  if (!(tree->GetWindowStyle() & wxTR_HIDE_ROOT) || depth > 0)
    widest = tree->GetTextExtent(tree->GetItemText(item)).x + int(tree->GetIndent()) * (depth + 1) + 20;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk(); child = tree->GetNextChild(item, cookie))
    widest = std::max(widest, WidestTitle(tree, child, depth + 1));
  return widest;
}

// The help window as the desktop expects it: Escape closes it, and its
// contents show their titles whole (within half the window).
void FitHelpWindow(wxTopLevelWindow* top, wxHtmlHelpWindow* help) {
  top->Bind(wxEVT_CHAR_HOOK, [top](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE && !e.HasAnyModifiers())
      top->Close();
    else
      e.Skip();
  });
  if (!help || !help->GetSplitterWindow() || !help->GetTreeCtrl()) return;
  wxTreeCtrl* tree = help->GetTreeCtrl();
  if (!tree->GetRootItem().IsOk()) return;
  const int wanted = WidestTitle(tree, tree->GetRootItem(), 0) + kContentsMargin;
  wxSplitterWindow* split = help->GetSplitterWindow();
  if (split->IsSplit() && split->GetSashPosition() < wanted)
    split->SetSashPosition(std::min(wanted, top->GetClientSize().x / 2));
}

// The controller with FitHelpWindow applied to each help window it makes.
class HelpController : public wxHtmlHelpController {
 public:
  using wxHtmlHelpController::wxHtmlHelpController;

 protected:
  wxHtmlHelpFrame* CreateHelpFrame(wxHtmlHelpData* data) override {
    wxHtmlHelpFrame* frame = wxHtmlHelpController::CreateHelpFrame(data);
    if (frame) FitHelpWindow(frame, frame->GetHelpWindow());
    return frame;
  }
  wxHtmlHelpDialog* CreateHelpDialog(wxHtmlHelpData* data) override {
    wxHtmlHelpDialog* dialog = wxHtmlHelpController::CreateHelpDialog(data);
    if (dialog) FitHelpWindow(dialog, dialog->GetHelpWindow());
    return dialog;
  }
};

}  // namespace

HtmlHelpViewer::HtmlHelpViewer(const std::string& book, Window window) : m_book(book), m_window(window) {}

HtmlHelpViewer::~HtmlHelpViewer() {
  if (m_controller) m_controller->Quit();
}

bool HtmlHelpViewer::Open() {
  if (m_loaded) return true;
  if (!m_controller)
    m_controller = std::make_unique<HelpController>(
        m_window == Window::AlwaysFrame ? wxHF_DEFAULT_STYLE | wxHF_FRAME : wxHF_DEFAULT_STYLE, nullptr);
  // A frame of its own keeps the program running while it is open.
  if (m_window == Window::AlwaysFrame) m_controller->SetShouldPreventAppExit(true);
  m_loaded = m_controller->AddBook(wxString::FromUTF8(m_book), false);
  if (!m_loaded) CEventLog().LogEvent(LOG_ERROR, "Unable to open the help book '%s'", m_book.c_str());
  return m_loaded;
}

namespace {

bool ModalDialogRuns() {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* dlg = dynamic_cast<wxDialog*>(w); dlg && dlg->IsModal()) return true;
  return false;
}

}  // namespace

bool HtmlHelpViewer::ShowTopic(int topic) {
  if (!Open()) return false;
  if (m_window == Window::AlwaysFrame) {
    // The controller's own Display grabs the input for its frame while a
    // modal dialog runs, and waits until the frame closes: a frame that is
    // open is shown the page directly, and one is made only while no modal
    // dialog runs.
    if (wxHtmlHelpWindow* window = m_controller->GetHelpWindow()) {
      if (window->Display(topic)) return true;
      CEventLog().LogEvent(LOG_WARNING, "Help topic %d is not in '%s'", topic, m_book.c_str());
      return false;
    }
    if (ModalDialogRuns()) return false;
  }
  if (m_controller->Display(topic)) return true;
  CEventLog().LogEvent(LOG_WARNING, "Help topic %d is not in '%s'", topic, m_book.c_str());
  m_controller->DisplayContents();
  return false;
}

void HtmlHelpViewer::ShowPopup(const std::string& text) {
  // A top-level window that deletes itself when it is dismissed.
  new wxTipWindow(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, wxString::FromUTF8(text), 320);
}

void HtmlHelpViewer::ShowContents() {
  if (Open()) m_controller->DisplayContents();
}

void HtmlHelpViewer::Quit() {
  if (m_controller) m_controller->Quit();
}

void HtmlHelpViewer::ShowHelpData(int command, int data) {
  wxMessageBox(wxString::Format("Command: %d\nData: %d", command, data), "Help Data", wxOK | wxICON_INFORMATION);
}

}  // namespace tw
