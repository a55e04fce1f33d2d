// How a firstrun run ends: whether the wizard counts as completed, and
// what follows ("ConfigWizard", the free edition's port, help topic 1007,
// hmpro started, once more for "/hmp" or after a stop).
#pragma once

#include <string>

#include "firstrunswitches.h"
#include "wizardnavigation.h"

// What the end does outside the settings: a fake in tests.
class FirstRunActions {
 public:
  virtual ~FirstRunActions() = default;
  virtual void ShowHelp(int topic) = 0;
  virtual void StartHmpro() = 0;
  // A message box with the text.
  virtual void Tell(const std::string& text) = 0;
};

// The wizard counts as completed when it ended with Finish (no current
// page) or on a page without a next page (the e-mail client page, Cancel
// included).
bool WizardCompleted(WizardPage pageAtEnd);

// After the wizard (configRan false with "/nocfg": no wizard ran):
//   completed: "ConfigWizard" = 1 (MarkWizardDone), the free edition's
//   "ListenPort" = 1110, help topic 1007, hmpro started; when the free
//   edition's settings cannot be changed the user is told so (Tell) and
//   the help shows topic 1008, which says the port stayed;
//   then, with "/hmp" or when the port page stopped hmpro (restart), hmpro
//   started again (a second start meets the first one's single-instance
//   event and opens its configuration).
void EndFirstRun(const FirstRunSwitches& switches, bool configRan, WizardPage pageAtEnd, bool restart,
                 FirstRunActions& actions);
