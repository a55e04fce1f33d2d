// FirstRunWizard: the wizard window with its seven pages over the
// wizard's session (the free edition, the user's choices, the apply step).
#pragma once

#include <array>
#include <string>

#include <wx/wizard.h>

#include "wizardnavigation.h"
#include "wizardsession.h"

class HelpWizardPage;
class ListenPortPage;
class SeparatorCharPage;
class UserRulesPage;
class ListsPage;

class FirstRunWizard : public wxWizard {
 public:
  // dataRoot: where the apply step copies rules and lists.
  FirstRunWizard(WizardSession& session, std::string dataRoot);

  // The page of the table, or null for None.
  HelpWizardPage* Page(WizardPage which) const;
  NavigationFacts Facts() const { return m_session.Facts(); }
  WizardSession& session() { return m_session; }

  // Runs the wizard from the welcome page (its help topic opens with it);
  // gives the page it ended on: None after Finish.
  WizardPage Run();

  // The apply step with the pages' port and separator, telling the user
  // what could not be saved.
  void SaveAndCopy();

 private:
  WizardSession& m_session;
  std::string m_dataRoot;
  std::array<HelpWizardPage*, 8> m_pages{};  // by WizardPage
  ListenPortPage* m_portPage = nullptr;
  SeparatorCharPage* m_separatorPage = nullptr;
  UserRulesPage* m_rulesPage = nullptr;
  ListsPage* m_listsPage = nullptr;
};
