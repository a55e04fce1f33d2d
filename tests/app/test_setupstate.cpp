// The first-run set-up state without a display: "Configured" and
// "ConfigWizard" of the "hmpro" settings read into the state the tray
// acts on, and the two marks written as the tray and the wizard write them.
#include <gtest/gtest.h>

#include <optional>

#include "appvalues.h"
#include "registry.h"
#include "settings_roots.h"
#include "setupstate.h"

namespace {

class SetupStateTest : public ::testing::Test {
 protected:
  // Each test reads and writes the per-user collection unless it switches SettingsCollection
  // itself.
  void SetUp() override { SettingsCollection = regUser; }
  SettingsRoots roots;
};

// The table shows the rule. A non-zero Configured gives Configured; otherwise a non-zero
// ConfigWizard gives WizardDone; any other case, missing values included, gives FirstRun. So 7
// with 0 is Configured and 0 with -3 is WizardDone.
TEST_F(SetupStateTest, ReadFromTheTwoValues) {
  struct Case {
    const char* what;
    std::optional<int> configured, wizard;  // nullopt: not stored
    SetupState state;
  } cases[] = {
      {"the key without either value", std::nullopt, std::nullopt, SetupState::FirstRun},
      {"both 0", 0, 0, SetupState::FirstRun},
      {"only ConfigWizard 0", std::nullopt, 0, SetupState::FirstRun},
      {"only Configured 0", 0, std::nullopt, SetupState::FirstRun},
      {"wizard completed", std::nullopt, 1, SetupState::WizardDone},
      {"wizard completed, Configured 0", 0, 1, SetupState::WizardDone},
      {"ConfigWizard any value but 0", 0, -3, SetupState::WizardDone},
      {"sheet ended with OK", 1, std::nullopt, SetupState::Configured},
      {"sheet ended with OK after the wizard", 1, 1, SetupState::Configured},
      {"Configured any value but 0", 7, 0, SetupState::Configured},
  };
  for (const Case& c : cases) {
    // Each case opens its own SettingsRoots, so values stored by one case are not seen by the
    // next.
    SettingsRoots fresh;
    if (c.configured) {
      ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", "Configured", *c.configured)) << c.what;
    }
    if (c.wizard) {
      ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", "ConfigWizard", *c.wizard)) << c.what;
    }
    if (!c.configured && !c.wizard) {
      // Storing an unrelated value makes the key exist with neither value, which is unlike the
      // case of no settings file at all, tested next.
      ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", "ListenPort", 110)) << c.what;
    }
    EXPECT_EQ(ReadSetupState(), c.state) << c.what;
  }
}

TEST_F(SetupStateTest, NoSettingsFileIsTheFirstRun) { EXPECT_EQ(ReadSetupState(), SetupState::FirstRun); }

// MarkConfigured writes only Configured = 1 and MarkWizardDone writes only ConfigWizard = 1. In
// the last row the wizard's mark is written, but the state stays Configured because Configured is
// already 1.
TEST_F(SetupStateTest, MarksWriteOneIntEachAndLeaveTheOther) {
  struct Case {
    const char* what;
    std::optional<int> configured, wizard;  // before
    bool markConfigured;                    // else the wizard's mark
    int configuredAfter, wizardAfter;       // -1: not stored
    SetupState state;
  } cases[] = {
      {"wizard completes on a first run", std::nullopt, std::nullopt, false, -1, 1, SetupState::WizardDone},
      {"sheet OK on a first run", std::nullopt, std::nullopt, true, 1, -1, SetupState::Configured},
      {"sheet OK after the wizard", std::nullopt, 1, true, 1, 1, SetupState::Configured},
      {"sheet OK with Configured 0", 0, 0, true, 1, 0, SetupState::Configured},
      {"wizard again when configured", 1, std::nullopt, false, 1, 1, SetupState::Configured},
  };
  for (const Case& c : cases) {
    SettingsRoots fresh;
    if (c.configured) {
      ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", "Configured", *c.configured)) << c.what;
    }
    if (c.wizard) {
      ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", "ConfigWizard", *c.wizard)) << c.what;
    }
    EXPECT_TRUE(c.markConfigured ? MarkConfigured() : MarkWizardDone()) << c.what;
    int value = -1;
    // A failed read counts as not stored and gives -1, the table's mark for that.
    if (!hmtest::ReadUserSetting("hmpro", "/", "Configured", value)) value = -1;
    EXPECT_EQ(value, c.configuredAfter) << c.what;
    value = -1;
    if (!hmtest::ReadUserSetting("hmpro", "/", "ConfigWizard", value)) value = -1;
    EXPECT_EQ(value, c.wizardAfter) << c.what;
    EXPECT_EQ(ReadSetupState(), c.state) << c.what;
  }
}

// In shared mode the key lives in the shared collection: the state is
// read there and the marks land there, the user's own key untouched.
TEST_F(SetupStateTest, FollowsTheSettingsCollection) {
  ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", "Configured", 1));
  SettingsCollection = regShared;
  // The shared collection has no Configured yet, although the user's has 1.
  EXPECT_EQ(ReadSetupState(), SetupState::FirstRun);
  ASSERT_TRUE(MarkWizardDone());
  EXPECT_EQ(ReadSetupState(), SetupState::WizardDone);
  int wizard = 0;
  // The wizard's mark went to the shared collection, so the user's key still has no ConfigWizard.
  EXPECT_FALSE(hmtest::ReadUserSetting("hmpro", "/", "ConfigWizard", wizard));
  SettingsCollection = regUser;
  // Back in the user collection, the Configured 1 stored at the start is read again.
  EXPECT_EQ(ReadSetupState(), SetupState::Configured);
}

}  // namespace
