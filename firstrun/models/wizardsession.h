// What the wizard's pages share while it runs: the free edition found, the
// rules and lists it offers with the user's choices, the restart flag, and
// the apply step (settings saved, lists and rules copied).
#pragma once

#include <string>

#include "freeedition.h"
#include "freeimport.h"
#include "wizardnavigation.h"

struct ApplyResult {
  bool settingsSaved = true;
  bool rulesWritten = true;
  int listsFailed = 0;
};

class WizardSession {
 public:
  // Reads the free edition's key and, with one installed, its rule names
  // ("userpre.jqr", then "userpost.jqr") and lists ("*.lst", then
  // "*.wrd"), every item selected and "copy all" chosen.
  void Load();
  // The same from a free edition given (tests).
  void Load(const FreeEdition& free);

  const FreeEdition& free() const { return m_free; }
  // The port the listen-port page starts with (WizardStartPort), read by
  // Load.
  int startPort() const { return m_startPort; }
  NavigationFacts Facts() const { return {m_free.installed, !rules.items.empty()}; }

  // Set when the listen-port page stopped a running hmpro: it is started
  // again when the program ends.
  bool restart = false;
  PickList rules;
  PickList lists;

  // Moving forward off the apply page: "ListenPort" and "SeparatorChar"
  // saved, then with a free edition its lists copied into the data root's
  // rules folder and its rules appended to "user.jqr" (those of
  // "userpre.jqr", then "userpost.jqr"; a rule already copied in this run
  // is not copied again).
  ApplyResult Apply(int listenPort, int separatorChar, const std::string& dataRoot);

 private:
  FreeEdition m_free;
  int m_startPort = kListenPortSetting.defaultValue;
  RuleImport m_import;
};
