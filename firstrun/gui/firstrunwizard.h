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

  // Shows a page: a page with no page before it but the first has no
  // "< Back" (wx would offer one and assert when it is pressed); on the
  // last page Finish is the default button and has the focus, so Return
  // finishes. The first page shown places the wizard and the help window
  // side by side.
  bool ShowPage(wxWizardPage* page, bool goingForward = true) override;

 private:
  // The wizard and the help window (when open) side by side on the screen.
  void PlaceBesideHelp();

  WizardSession& m_session;
  std::string m_dataRoot;
  std::array<HelpWizardPage*, 8> m_pages{};  // by WizardPage
  ListenPortPage* m_portPage = nullptr;
  SeparatorCharPage* m_separatorPage = nullptr;
  UserRulesPage* m_rulesPage = nullptr;
  ListsPage* m_listsPage = nullptr;
  bool m_placed = false;
};
