// The end of a firstrun run.
#include "firstrunend.h"

#include "freeedition.h"
#include "setupstate.h"

// Finish leaves no current page, hence None. EmailClient is the last page, so ending there in any
// way also counts as completed.
bool WizardCompleted(WizardPage pageAtEnd) {
  return pageAtEnd == WizardPage::None || pageAtEnd == WizardPage::EmailClient;
}

void EndFirstRun(const FirstRunSwitches& switches, bool configRan, WizardPage pageAtEnd, bool restart,
                 FirstRunActions& actions) {
  if (configRan && WizardCompleted(pageAtEnd)) {
    MarkWizardDone();
    const FreeEdition free = ReadFreeEdition();
    if (MoveFreeEditionPort() == FreePortMove::NotChangeable) {
      actions.Tell(FreePortKeptText(free.listenPort));
      actions.ShowHelp(kCompletedFreeKeptHelpTopic);
    } else {
      actions.ShowHelp(kCompletedHelpTopic);
    }
    actions.StartHmpro();
  }
  // This step does not depend on the block above, so a completed run with "/hmp" calls StartHmpro
  // twice.
  if (switches.startHmpro || restart) actions.StartHmpro();
}
