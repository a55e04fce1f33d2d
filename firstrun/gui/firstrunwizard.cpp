// FirstRunWizard: the window, its pages and the apply step.
#include "firstrunwizard.h"

#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "appvalues.h"
#include "wizardpages.h"

namespace {

// The wizard's picture beside its pages ("resources/panel.png").
wxBitmap PanelBitmap() {
  wxImage image;
  std::string file = ProgramFolder + "/resources/panel.png";
  if (wxFileExists(wxString::FromUTF8(file)) && image.LoadFile(wxString::FromUTF8(file), wxBITMAP_TYPE_PNG))
    return wxBitmap(image);
  return wxNullBitmap;
}

}  // namespace

FirstRunWizard::FirstRunWizard(WizardSession& session, std::string dataRoot)
    : m_session(session), m_dataRoot(std::move(dataRoot)) {
  Create(nullptr, wxID_ANY, _("Hollowmere Pro Configuration Wizard"), PanelBitmap());
  auto* welcome = new WelcomePage(this);
  m_portPage = new ListenPortPage(this, m_session.free().listenPort);
  m_separatorPage = new SeparatorCharPage(this, m_session.free().separatorChar);
  m_rulesPage = new UserRulesPage(this);
  m_listsPage = new ListsPage(this);
  auto* email = new EmailClientPage(this);
  auto* apply = new ApplyPage(this);
  for (HelpWizardPage* p : std::initializer_list<HelpWizardPage*>{welcome, m_portPage, m_separatorPage, m_rulesPage,
                                                                  m_listsPage, email, apply}) {
    m_pages[static_cast<size_t>(p->which())] = p;
    // The wizard is as large as its largest page.
    GetPageAreaSizer()->Add(p);
  }
}

HelpWizardPage* FirstRunWizard::Page(WizardPage which) const { return m_pages[static_cast<size_t>(which)]; }

WizardPage FirstRunWizard::Run() {
  // The welcome page's topic opens with the wizard.
  HelpWizardPage::ShowHelp();
  if (RunWizard(Page(WizardPage::Welcome))) return WizardPage::None;
  auto* page = dynamic_cast<HelpWizardPage*>(GetCurrentPage());
  return page ? page->which() : WizardPage::None;
}

void FirstRunWizard::SaveAndCopy() {
  m_rulesPage->StoreChoices();
  m_listsPage->StoreChoices();
  ApplyResult r = m_session.Apply(m_portPage->GetPort(), m_separatorPage->GetSeparatorChar(), m_dataRoot);
  wxString problems;
  if (!r.settingsSaved) problems += "The listen port and the separator character could not be saved.\n";
  if (!r.rulesWritten) problems += wxString::FromUTF8("Your Hollowmere Free rules could not be added to " + m_dataRoot + "/rules/user.jqr.\n");
  if (r.listsFailed > 0) problems += wxString::Format("%d of your Hollowmere Free lists could not be copied.\n", r.listsFailed);
  if (!problems.empty()) wxMessageBox(problems, GetTitle(), wxOK | wxICON_WARNING, this);
}
