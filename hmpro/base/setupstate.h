// How far the first-run set-up of hmpro has come: read from and marked in
// the "hmpro" settings, shared by the tray and the first-run wizard.
#pragma once

// "Configured" and "ConfigWizard" of key "hmpro", path "/", in the
// settings collection; a missing value (or key) counts as 0.
enum class SetupState {
  FirstRun,    // neither: the tray offers the wizard or the sheet by hand
  WizardDone,  // the wizard completed, "Configured" still 0: the tray opens the sheet
  Configured,  // the sheet ended once with OK: no first-run prompt
};

SetupState ReadSetupState();
// "Configured" = 1 (int), with write-back: the sheet ended with OK.
bool MarkConfigured();
// "ConfigWizard" = 1 (int), with write-back: a completed wizard.
bool MarkWizardDone();
