// The wizard's seven pages: welcome, listen port (with the port check),
// separator character, the free edition's user rules and lists, apply,
// and the e-mail client page. Each shows its texts and controls and hands
// what the user chose to the wizard's session.
#pragma once

#include <wx/listbox.h>
#include <wx/radiobut.h>

#include "freeimport.h"
#include "helpwizardpage.h"

class wxChoice;
class wxSpinCtrl;

class WelcomePage : public HelpWizardPage {
 public:
  explicit WelcomePage(FirstRunWizard* wizard);
};

class ListenPortPage : public HelpWizardPage {
 public:
  ListenPortPage(FirstRunWizard* wizard, int port);
  int GetPort() const;

 protected:
  void OnPageChanging(wxWizardEvent& event) override;

 private:
  void Refuse(wxWizardEvent& event, const char* text);
  wxSpinCtrl* m_spin;
};

class SeparatorCharPage : public HelpWizardPage {
 public:
  SeparatorCharPage(FirstRunWizard* wizard, int separatorChar);
  // The chosen character's code (a signed char); 0 without a choice.
  int GetSeparatorChar() const;

 private:
  wxChoice* m_choice;
};

// The two take-over pages: their radio buttons and list box over a pick
// list of the session.
class PickListPage : public HelpWizardPage {
 public:
  // Copies the radio buttons and the list box's selection into the pick
  // list.
  void StoreChoices();

 protected:
  struct Texts {
    const char* intro;
    const char* none;
    const char* all;
    const char* selected;
    const char* howTo;
    const char* next;
  };
  PickListPage(FirstRunWizard* wizard, WizardPage which, PickList& picks, const Texts& texts, int firstId);

 private:
  PickList& m_picks;
  wxRadioButton* m_none;
  wxRadioButton* m_all;
  wxRadioButton* m_selected;
  wxListBox* m_list;
};

class UserRulesPage : public PickListPage {
 public:
  explicit UserRulesPage(FirstRunWizard* wizard);
};

class ListsPage : public PickListPage {
 public:
  explicit ListsPage(FirstRunWizard* wizard);
};

class ApplyPage : public HelpWizardPage {
 public:
  explicit ApplyPage(FirstRunWizard* wizard);

 protected:
  void OnPageChanging(wxWizardEvent& event) override;
};

class EmailClientPage : public HelpWizardPage {
 public:
  explicit EmailClientPage(FirstRunWizard* wizard);

 private:
  void OnViewWebPages();
};
