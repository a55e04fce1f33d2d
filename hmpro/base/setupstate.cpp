// The first-run set-up state in the "hmpro" settings.
#include "setupstate.h"

#include "appvalues.h"
#include "registry.h"

namespace {

// Writes one int value of 1 to key "hmpro", path "/".
bool MarkDone(const char* name) {
  CRegistry key;
  if (!key.CreateKey(SettingsCollection, "hmpro", "/", true)) return false;
  bool ok = key.SetValue(name, 1);
  return key.CloseKey() && ok;
}

}  // namespace

SetupState ReadSetupState() {
  int configured = 0, wizard = 0;
  CRegistry key;
  if (key.OpenKey(SettingsCollection, "hmpro", "/", false)) {
    if (!key.QueryValue("Configured", configured)) configured = 0;
    if (!key.QueryValue("ConfigWizard", wizard)) wizard = 0;
    key.CloseKey();
  }
  if (configured != 0) return SetupState::Configured;
  return wizard != 0 ? SetupState::WizardDone : SetupState::FirstRun;
}

bool MarkConfigured() { return MarkDone("Configured"); }
bool MarkWizardDone() { return MarkDone("ConfigWizard"); }
