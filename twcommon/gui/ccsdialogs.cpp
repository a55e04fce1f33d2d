// CCSDialog, CCSPropertyPage and CCSPropertySheet: help requests in the
// program's behaviour, and the sheet's OK / Apply / Help.
#include "ccsdialogs.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/cshelp.h>

namespace {

// F1 anywhere in the window, or a help event from one of its controls,
// becomes a help request for handler.
template <typename Handler>
void BindHelpKeys(wxWindow* win, Handler handler) {
  // Only an unmodified F1 is taken; every other key is skipped so that the dialog and its controls
  // still get it.
  win->Bind(wxEVT_CHAR_HOOK, [win, handler](wxKeyEvent& e) {
    if (e.GetKeyCode() != WXK_F1 || e.HasAnyModifiers()) {
      e.Skip();
      return;
    }
    // The focused window is the target; HelpRequestFor gives a request not aimed at a control when
    // focus lies outside win or on win itself.
    handler(HelpRequestFor(win, wxWindow::FindFocus()));
  });
  win->Bind(wxEVT_HELP, [win, handler](wxHelpEvent& e) {
    // wxDynamicCast yields null when the event's object is not a window, which HelpRequestFor
    // treats like no target.
    handler(HelpRequestFor(win, wxDynamicCast(e.GetEventObject(), wxWindow)));
  });
}

void ShowPopupTopic(int topic) {
  // Does nothing when no help object is current.
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->WinHelp(topic, tw::HelpCommand::ContextPopup);
}

}  // namespace

tw::HelpRequest HelpRequestFor(wxWindow* win, wxWindow* target) {
  tw::HelpRequest r;
  // Each early return leaves the default request, which is not aimed at a control.
  if (!target || target == win || !win->IsDescendant(target)) return r;
  // A control made without an id of its own carries a negative one.
  if (target->GetId() <= 0) return r;
  r.target = tw::HelpRequest::Target::Control;
  r.controlId = target->GetId();
  return r;
}

CCSDialog::CCSDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                     const wxSize& size, long style) {
  Create(parent, id, title, pos, size, style);
}

bool CCSDialog::Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                       const wxSize& size, long style) {
  if (!wxDialog::Create(parent, id, title, pos, size, style)) return false;
  // Help is bound only when the dialog window was actually created.
  BindHelp();
  return true;
}

void CCSDialog::BindHelp() {
  BindHelpKeys(this, [this](const tw::HelpRequest& r) { OnHelpInfo(r); });
}

bool CCSDialog::OnHelpInfo(const tw::HelpRequest& request) {
  // A Popup action shows its topic and a ContextHelp action calls the virtual OnContextHelp; any
  // other kind does nothing.
  tw::HelpAction a = tw::RouteDialogHelp(tw::GetHelpBehaviour(), request);
  if (a.kind == tw::HelpAction::Kind::Popup) ShowPopupTopic(a.topic);
  if (a.kind == tw::HelpAction::Kind::ContextHelp) OnContextHelp();
  return false;
}

CCSPropertyPage::CCSPropertyPage(CCSPropertySheet& sheet)
    : wxPanel(sheet.GetBookCtrl(), wxID_ANY), m_sheet(sheet) {}

bool CCSPropertyPage::OnHelpInfo(const tw::HelpRequest& request) {
  tw::HelpAction a = tw::RoutePageHelp(tw::GetHelpBehaviour(), request);
  if (a.kind == tw::HelpAction::Kind::Popup) ShowPopupTopic(a.topic);
  if (a.kind == tw::HelpAction::Kind::ContextHelp) OnContextHelp();
  return false;
}

void CCSPropertyPage::EnsureInitialised() {
  if (m_initialised) return;
  // The flag is set before InitPage, so a call that re-enters from InitPage cannot run it a second
  // time.
  m_initialised = true;
  InitPage();
  Layout();
}

void CCSPropertyPage::SetModified(bool changed) {
  m_modified = changed;
  // Clearing the flag leaves Apply enabled; only ApplyPages disables it again.
  if (changed) m_sheet.PageModified();
}

CCSPropertySheet::CCSPropertySheet(wxWindow* parent, const wxString& caption) {
  SetSheetStyle(wxPROPSHEET_NOTEBOOK);
  // Resizable: the pages' lists and fields grow with it.
  Create(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  BindHelpKeys(this, [this](const tw::HelpRequest& r) { OnHelpInfo(r); });
  Bind(wxEVT_BUTTON, &CCSPropertySheet::OnOk, this, wxID_OK);
  Bind(wxEVT_BUTTON, &CCSPropertySheet::OnApply, this, wxID_APPLY);
  Bind(wxEVT_BUTTON, &CCSPropertySheet::OnHelpButton, this, wxID_HELP);
  GetBookCtrl()->Bind(wxEVT_BOOKCTRL_PAGE_CHANGED, &CCSPropertySheet::OnPageChanged, this);
}

bool CCSPropertySheet::OnHelpInfo(const tw::HelpRequest& request) {
  if (tw::RouteSheetHelp(tw::GetHelpBehaviour(), request) == tw::SheetHelpAction::ToActivePage) {
    // With no active page, the request is dropped.
    if (CCSPropertyPage* page = activePage()) page->OnHelpInfo(request);
  } else {
    OnContextHelp();
  }
  return false;
}

void CCSPropertySheet::AddPage(CCSPropertyPage* page, const wxString& title) {
  m_pages.push_back(page);
  GetBookCtrl()->AddPage(page, title);
}

int CCSPropertySheet::RunModal(int firstPage) {
  CreateButtons(wxOK | wxCANCEL | wxAPPLY | wxHELP);
  // Apply stays disabled until a page reports a change through SetModified.
  if (wxWindow* apply = FindWindow(wxID_APPLY)) apply->Disable();
  if (firstPage >= 0 && firstPage < static_cast<int>(m_pages.size())) {
    // ChangeSelection sends no page-changed event, so the first page is initialised here; an
    // out-of-range firstPage skips both steps.
    GetBookCtrl()->ChangeSelection(firstPage);
    m_pages[firstPage]->EnsureInitialised();
  }
  LayoutDialog(0);
  // Laid out from the current font; never smaller than its pages need.
  SetMinSize(GetSize());
  return ShowModal();
}

int CCSPropertySheet::activeIndex() const { return GetBookCtrl()->GetSelection(); }

CCSPropertyPage* CCSPropertySheet::activePage() const {
  int i = activeIndex();
  // GetSelection gives a negative value when nothing is selected; that case and any index past
  // m_pages give nullptr.
  return i >= 0 && i < static_cast<int>(m_pages.size()) ? m_pages[i] : nullptr;
}

void CCSPropertySheet::PageModified() {
  if (wxWindow* apply = FindWindow(wxID_APPLY)) apply->Enable();
}

void CCSPropertySheet::ApplyPages() {
  for (CCSPropertyPage* page : m_pages)
    if (page->initialised()) {
      page->OnOK();
      page->SetModified(false);
    }
  if (wxWindow* apply = FindWindow(wxID_APPLY)) apply->Disable();
}

void CCSPropertySheet::OnOk(wxCommandEvent&) {
  ApplyPages();
  // Pages are applied before the dialog closes; Cancel is not bound here, so it never applies
  // them.
  EndModal(wxID_OK);
}

void CCSPropertySheet::OnApply(wxCommandEvent&) { ApplyPages(); }

void CCSPropertySheet::OnHelpButton(wxCommandEvent&) { OnContextHelp(); }

void CCSPropertySheet::OnPageChanged(wxBookCtrlEvent& e) {
  int i = e.GetSelection();
  if (i >= 0 && i < static_cast<int>(m_pages.size())) m_pages[i]->EnsureInitialised();
  // Skipped so that the book's own handling of the page change still runs.
  e.Skip();
}
