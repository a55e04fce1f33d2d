// HelpWizardPage: the base of the wizard's pages. It knows its place in
// the page table, and as the user leaves it the help window moves to the
// topic of the page the move leads to (through the program's help, the
// shared help layer).
#pragma once

#include <wx/wizard.h>

#include "wizardnavigation.h"

class FirstRunWizard;

class HelpWizardPage : public wxWizardPage {
 public:
  HelpWizardPage(FirstRunWizard* wizard, WizardPage which);

  wxWizardPage* GetPrev() const override;
  wxWizardPage* GetNext() const override;
  // The page's help topic.
  virtual int GetHelpId() const { return HelpTopic(m_which); }
  WizardPage which() const { return m_which; }

  // Shows the current help topic (kept for the whole process).
  static void ShowHelp();
  static int CurrentHelpTopic() { return s_currentTopic; }

 protected:
  // Run as the user leaves the page (the Part's page-changing handler):
  // the help moves first; a page that checks what was entered vetoes the
  // event after calling this.
  virtual void OnPageChanging(wxWizardEvent& event);

  FirstRunWizard* m_wizard;

 private:
  WizardPage m_which;
  static int s_currentTopic;
};
