// FirstRunWizard: the window, its pages and the apply step.
#include "firstrunwizard.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/html/helpfrm.h>
#include <wx/html/helpwnd.h>
#include <wx/splitter.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "appvalues.h"
#include "helpplacement.h"
#include "wizardpages.h"

namespace {

// The wizard's picture beside its pages ("resources/panel.png").
wxBitmap PanelBitmap() {
  wxImage image;
  std::string file = ProgramFolder + "/resources/panel.png";
  // The file's existence is checked before the load. A missing or unloadable file yields
  // wxNullBitmap, which Create then receives.
  if (wxFileExists(wxString::FromUTF8(file)) && image.LoadFile(wxString::FromUTF8(file), wxBITMAP_TYPE_PNG))
    return wxBitmap(image);
  return wxNullBitmap;
}

// Copies the fields in x, y, width, height order, as PlaceSideBySide takes them.
ScreenRect ToScreenRect(const wxRect& r) { return {r.x, r.y, r.width, r.height}; }

// The help window of the program (the one frame of wx's HTML help).
wxHtmlHelpFrame* HelpFrame() {
  // Returns the first wxHtmlHelpFrame among the top-level windows, or null while no help frame is
  // open.
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* frame = dynamic_cast<wxHtmlHelpFrame*>(w)) return frame;
  return nullptr;
}

}  // namespace

FirstRunWizard::FirstRunWizard(WizardSession& session, std::string dataRoot)
    : m_session(session), m_dataRoot(std::move(dataRoot)) {
  // Create comes first because every page below is made with this wizard as its parent.
  Create(nullptr, wxID_ANY, _("Hollowmere Pro Configuration Wizard"), PanelBitmap());
  auto* welcome = new WelcomePage(this);
  m_portPage = new ListenPortPage(this, m_session.startPort());
  m_separatorPage = new SeparatorCharPage(this, m_session.free().separatorChar);
  m_rulesPage = new UserRulesPage(this);
  m_listsPage = new ListsPage(this);
  auto* email = new EmailClientPage(this);
  auto* apply = new ApplyPage(this);
  for (HelpWizardPage* p : std::initializer_list<HelpWizardPage*>{welcome, m_portPage, m_separatorPage, m_rulesPage,
                                                                  m_listsPage, email, apply}) {
    // Each page is stored at the index of its which(), where Page() looks it up. Two pages with
    // the same value would leave only the later one.
    m_pages[static_cast<size_t>(p->which())] = p;
    // The wizard is as large as its largest page.
    GetPageAreaSizer()->Add(p);
  }
}

bool FirstRunWizard::ShowPage(wxWizardPage* page, bool goingForward) {
  // When the base class refuses the change, nothing else is touched.
  if (!wxWizard::ShowPage(page, goingForward)) return false;
  if (!page) return true;  // Finish: the wizard ends
  const bool first = page == Page(WizardPage::Welcome);
  // Back is shown on the welcome page and on any page that has a previous one.
  m_btnPrev->Show(first || HasPrevPage(page));
  // On the last page, Next (which wxWizard labels Finish there) becomes the default button and
  // takes focus, so Enter ends the wizard.
  if (!HasNextPage(page)) {
    m_btnNext->SetDefault();
    m_btnNext->SetFocus();
  }
  // Placement is retried on each shown page until it succeeds, because PlaceBesideHelp gives up
  // while the help frame is absent or the wizard has no size yet.
  if (!m_placed) PlaceBesideHelp();
  return true;
}

void FirstRunWizard::PlaceBesideHelp() {
  wxHtmlHelpFrame* help = HelpFrame();
  const wxSize size = GetSize();
  if (!help || size.x <= 0 || size.y <= 0) return;
  m_placed = true;
  int display = wxDisplay::GetFromWindow(this);
  if (display == wxNOT_FOUND) display = 0;
  const SideBySide placed = PlaceSideBySide(ToScreenRect(GetRect()), ToScreenRect(help->GetRect()),
                                            ToScreenRect(wxDisplay(display).GetClientArea()));
  // Keeps the help frame's width from before the resize, to tell below whether it was narrowed.
  const int wanted = help->GetSize().x;
  Move(placed.wizard.x, placed.wizard.y);
  help->SetSize(placed.help.x, placed.help.y, placed.help.width, placed.help.height);
  // A help window narrowed to the room beside the wizard shows its page
  // without the contents beside it (its button shows them again); the page
  // follows the wizard's anyway.
  if (placed.help.width < wanted) {
    wxHtmlHelpWindow* window = help->GetHelpWindow();
    if (window && window->GetSplitterWindow() && window->GetSplitterWindow()->IsSplit())
      window->GetSplitterWindow()->Unsplit(window->GetSplitterWindow()->GetWindow1());
  }
}

HelpWizardPage* FirstRunWizard::Page(WizardPage which) const { return m_pages[static_cast<size_t>(which)]; }

WizardPage FirstRunWizard::Run() {
  // The welcome page's topic opens with the wizard.
  HelpWizardPage::ShowHelp();
  // A finished run returns None. A cancelled run returns the page it was cancelled on, read from
  // the current page.
  if (RunWizard(Page(WizardPage::Welcome))) return WizardPage::None;
  auto* page = dynamic_cast<HelpWizardPage*>(GetCurrentPage());
  return page ? page->which() : WizardPage::None;
}

void FirstRunWizard::SaveAndCopy() {
  // The rules and lists pages write their choices before Apply, while the port and separator are
  // passed straight from their pages.
  m_rulesPage->StoreChoices();
  m_listsPage->StoreChoices();
  ApplyResult r = m_session.Apply(m_portPage->GetPort(), m_separatorPage->GetSeparatorChar(), m_dataRoot);
  wxString problems;
  // Each failed part adds one line, and a single warning lists them all. When nothing failed, no
  // box appears.
  if (!r.settingsSaved) problems += "The listen port and the separator character could not be saved.\n";
  if (!r.rulesWritten) problems += wxString::FromUTF8("Your Hollowmere Free rules could not be added to " + m_dataRoot + "/rules/user.jqr.\n");
  if (r.listsFailed > 0) problems += wxString::Format("%d of your Hollowmere Free lists could not be copied.\n", r.listsFailed);
  if (!problems.empty()) wxMessageBox(problems, GetTitle(), wxOK | wxICON_WARNING, this);
}
