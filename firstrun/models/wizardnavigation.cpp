// The wizard's page table.
#include "wizardnavigation.h"

WizardPage NextPage(WizardPage page, const NavigationFacts& facts) {
  switch (page) {
    case WizardPage::Welcome: return WizardPage::ListenPort;
    case WizardPage::ListenPort: return WizardPage::SeparatorChar;
    case WizardPage::SeparatorChar:
      // Without a free edition nothing is taken over, so both the user rules and lists pages are
      // skipped.
      if (!facts.freeEdition) return WizardPage::Apply;
      // An empty rules list skips the user rules page and goes straight to the lists.
      return facts.rulesListed ? WizardPage::UserRules : WizardPage::Lists;
    case WizardPage::UserRules: return WizardPage::Lists;
    case WizardPage::Lists: return WizardPage::Apply;
    case WizardPage::Apply: return WizardPage::EmailClient;
    case WizardPage::EmailClient:
    // EmailClient is the last page: None ends the way forward.
    case WizardPage::None: break;
  }
  return WizardPage::None;
}

WizardPage PrevPage(WizardPage page, const NavigationFacts& facts) {
  switch (page) {
    case WizardPage::ListenPort: return WizardPage::Welcome;
    case WizardPage::SeparatorChar: return WizardPage::ListenPort;
    case WizardPage::UserRules: return WizardPage::SeparatorChar;
    // Back mirrors Next: Lists returns to UserRules only when rules were listed, that is when that
    // page was shown.
    case WizardPage::Lists: return facts.rulesListed ? WizardPage::UserRules : WizardPage::SeparatorChar;
    // Without a free edition Next went from SeparatorChar straight to Apply, so Back does the
    // same.
    case WizardPage::Apply: return facts.freeEdition ? WizardPage::Lists : WizardPage::SeparatorChar;
    case WizardPage::Welcome:
    case WizardPage::EmailClient:
    case WizardPage::None: break;
  }
  return WizardPage::None;
}

int HelpTopic(WizardPage page) {
  switch (page) {
    case WizardPage::Welcome: return 1000;
    case WizardPage::ListenPort: return 1001;
    case WizardPage::SeparatorChar: return 1002;
    case WizardPage::UserRules: return 1003;
    case WizardPage::Lists: return 1004;
    case WizardPage::Apply: return 1005;
    case WizardPage::EmailClient: return 1006;
    case WizardPage::None: break;
  }
  return 0;
}

int TopicForMove(WizardPage page, Direction direction, const NavigationFacts& facts) {
  // The topic of the page the move lands on; moving back from Welcome or on from EmailClient gives
  // None, hence 0, and the help window stays.
  return HelpTopic(direction == Direction::Forward ? NextPage(page, facts) : PrevPage(page, facts));
}
