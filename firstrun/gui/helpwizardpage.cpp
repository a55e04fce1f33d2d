// HelpWizardPage: page links through the page table, and the help window
// following the user's moves.
#include "helpwizardpage.h"

#include "firstrunwizard.h"
#include "helpservice.h"

int HelpWizardPage::s_currentTopic = kFirstHelpTopic;

HelpWizardPage::HelpWizardPage(FirstRunWizard* wizard, WizardPage which)
    : wxWizardPage(wizard), m_wizard(wizard), m_which(which) {
  Bind(wxEVT_WIZARD_PAGE_CHANGING, [this](wxWizardEvent& e) {
    // Handled here, not skipped: the wizard honours a veto only from a
    // handler that took the event.
    if (e.GetPage() == this)
      OnPageChanging(e);
    else
      e.Skip();
  });
}

wxWizardPage* HelpWizardPage::GetPrev() const { return m_wizard->Page(PrevPage(m_which, m_wizard->Facts())); }
wxWizardPage* HelpWizardPage::GetNext() const { return m_wizard->Page(NextPage(m_which, m_wizard->Facts())); }

void HelpWizardPage::ShowHelp() {
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->ContextHelp(s_currentTopic);
}

void HelpWizardPage::OnPageChanging(wxWizardEvent& event) {
  s_currentTopic =
      TopicForMove(m_which, event.GetDirection() ? Direction::Forward : Direction::Back, m_wizard->Facts());
  if (s_currentTopic == 0) return;
  ShowHelp();
  // The help window comes to the front as it shows a page; the wizard
  // stays in front of it.
  FirstRunWizard* wizard = m_wizard;
  wizard->CallAfter([wizard] { wizard->Raise(); });
}
