// How a run ends: which ends count as completed, what a completed run
// writes ("ConfigWizard" through the first-run state, the free edition's
// "ListenPort"), the help topic and the starts of hmpro, with "/hmp",
// "/nocfg" and after a stop; and what the wizard's pages save.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "appvalues.h"
#include "firstrunend.h"
#include "freeedition.h"
#include "registry.h"
#include "settings_roots.h"
#include "setupstate.h"
#include "wizardsettings.h"

namespace fs = std::filesystem;

namespace {

struct RecordingActions : FirstRunActions {
  std::vector<int> topics;
  int starts = 0;
  std::vector<std::string> told;
  void ShowHelp(int topic) override { topics.push_back(topic); }
  void StartHmpro() override { ++starts; }
  void Tell(const std::string& text) override { told.push_back(text); }
};

class FirstRunEndTest : public ::testing::Test {
 protected:
  void SetUp() override { SettingsCollection = regUser; }
};

bool WizardMarkStored() {
  int value = 0;
  return hmtest::ReadUserSetting("hmpro", "/", "ConfigWizard", value) && value == 1;
}

}  // namespace

TEST_F(FirstRunEndTest, CompletedEnds) {
  using P = WizardPage;
  EXPECT_TRUE(WizardCompleted(P::None));         // Finish
  EXPECT_TRUE(WizardCompleted(P::EmailClient));  // Cancel (or closed) on the last page
  for (P p : {P::Welcome, P::ListenPort, P::SeparatorChar, P::UserRules, P::Lists, P::Apply})
    EXPECT_FALSE(WizardCompleted(p)) << static_cast<int>(p);
}

TEST_F(FirstRunEndTest, Table) {
  using P = WizardPage;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool configRan;
    P end;
    bool restart;
    bool marked;
    std::vector<int> topics;
    int starts;
  } cases[] = {
      {"finished", {}, true, P::None, false, true, {1007}, 1},
      {"finished with /hmp: started twice", {"/hmp"}, true, P::None, false, true, {1007}, 2},
      {"cancelled on the e-mail client page", {}, true, P::EmailClient, false, true, {1007}, 1},
      {"cancelled on the apply page", {}, true, P::Apply, false, false, {}, 0},
      {"cancelled on the welcome page", {}, true, P::Welcome, false, false, {}, 0},
      {"cancelled after the port page stopped hmpro", {}, true, P::SeparatorChar, true, false, {}, 1},
      {"cancelled with /hmp", {"/HMP"}, true, P::ListenPort, false, false, {}, 1},
      {"finished after a stop", {}, true, P::None, true, true, {1007}, 2},
      {"/nocfg /hmp: no wizard, one start", {"/nocfg", "/hmp"}, false, P::None, false, false, {}, 1},
      {"/nocfg", {"/nocfg"}, false, P::None, false, false, {}, 0},
  };
  for (const Case& c : cases) {
    SettingsRoots fresh;
    {
      CRegistry key;
      ASSERT_TRUE(key.CreateKey(regGlobal, kFreeEditionHive, kFreeEditionKey, true));
      key.SetValue("ListenPort", 110);
      ASSERT_TRUE(key.CloseKey());
    }
    RecordingActions actions;
    EndFirstRun(ParseFirstRunSwitches(c.args), c.configRan, c.end, c.restart, actions);
    EXPECT_EQ(WizardMarkStored(), c.marked) << c.what;
    EXPECT_EQ(ReadSetupState(), c.marked ? SetupState::WizardDone : SetupState::FirstRun) << c.what;
    EXPECT_EQ(ReadFreeEdition().listenPort, c.marked ? 1110 : 110) << c.what;
    EXPECT_EQ(actions.topics, c.topics) << c.what;
    EXPECT_EQ(actions.starts, c.starts) << c.what;
    EXPECT_TRUE(actions.told.empty()) << c.what;
  }
}

// The free edition's settings belong to the system administrator (the
// usual case): its port stays, the user is told so with the file and the
// port, and the closing help is the page that says the port stayed. It
// was passed over in silence while the help said the port had moved.
TEST_F(FirstRunEndTest, FreeEditionWhoseSettingsCannotBeChanged) {
  SettingsRoots fresh;
  {
    CRegistry key;
    ASSERT_TRUE(key.CreateKey(regGlobal, kFreeEditionHive, kFreeEditionKey, true));
    key.SetValue("ListenPort", 2110);
    ASSERT_TRUE(key.CloseKey());
  }
  // An ordinary user of the machine, the administrator's files readable
  // but not writable; the user's own settings are the user's.
  for (const std::string& folder : {fresh.dir.path(), fresh.global, fresh.globalConfig()})
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
  ASSERT_EQ(::chmod((fresh.globalConfig() + "/hklm_sys.dat").c_str(), 0644), 0);
  fs::create_directories(fresh.userConfig());
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(::chown(fresh.appData.c_str(), 65534, 65534), 0);
    for (const auto& e : fs::recursive_directory_iterator(fresh.appData))
      ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::seteuid(65534), 0);
  }
  RecordingActions actions;
  EndFirstRun({}, true, WizardPage::None, false, actions);
  const bool marked = WizardMarkStored();
  if (asRoot) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  EXPECT_TRUE(marked);
  // The file as it stands (this process's store keeps the value it was
  // asked to set).
  EXPECT_NE(hmtest::ReadFile(fresh.globalConfig() + "/hklm_sys.dat").find("= 2110"), std::string::npos);
  ASSERT_EQ(actions.told.size(), 1u);
  EXPECT_NE(actions.told[0].find(fresh.globalConfig() + "/hklm_sys.dat"), std::string::npos) << actions.told[0];
  EXPECT_NE(actions.told[0].find("still listens on port 2110"), std::string::npos) << actions.told[0];
  EXPECT_EQ(actions.topics, std::vector<int>{1008});
  EXPECT_EQ(actions.starts, 1);
}

TEST_F(FirstRunEndTest, CompletedWithoutAFreeEditionWritesNoKey) {
  SettingsRoots fresh;
  RecordingActions actions;
  EndFirstRun({}, true, WizardPage::None, false, actions);
  EXPECT_TRUE(WizardMarkStored());
  EXPECT_FALSE(fs::exists(fresh.globalConfig() + "/hklm_sys.dat"));
}

TEST_F(FirstRunEndTest, PagesSaveThePortAndTheSeparator) {
  SettingsRoots fresh;
  ASSERT_TRUE(SaveWizardSettings(2110, '#'));
  int port = 0, sep = 0;
  ASSERT_TRUE(hmtest::ReadUserSetting("hmpro", "/", "ListenPort", port));
  ASSERT_TRUE(hmtest::ReadUserSetting("hmpro", "/", "SeparatorChar", sep));
  EXPECT_EQ(port, 2110);
  EXPECT_EQ(sep, '#');
  // No choice stores 0.
  ASSERT_TRUE(SaveWizardSettings(110, 0));
  ASSERT_TRUE(hmtest::ReadUserSetting("hmpro", "/", "SeparatorChar", sep));
  EXPECT_EQ(sep, 0);
}

TEST_F(FirstRunEndTest, ClientSetupPage) {
  SettingsRoots fresh;
  EXPECT_EQ(ReadClientSetupHost(), "");
  EXPECT_EQ(ClientSetupAddress("", "/opt/hm pro"), "file:///opt/hm%20pro/help/mailclient.html");
  ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", "ClientSetupHost", std::string("www.example.com")));
  EXPECT_EQ(ReadClientSetupHost(), "www.example.com");
  struct Case {
    const char* host;
    const char* address;
  } cases[] = {
      {"www.example.com", "http://www.example.com/support/ecconfig.asp"},
      {"example.com:8080", "http://example.com:8080/support/ecconfig.asp"},
      {"evil.com/x?", "file:///p/help/mailclient.html"},
      {"a b", "file:///p/help/mailclient.html"},
      {"-x", "file:///p/help/mailclient.html"},
      {"host:", "file:///p/help/mailclient.html"},
      {"host:80x", "file:///p/help/mailclient.html"},
      {"user@host", "file:///p/help/mailclient.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientSetupAddress(c.host, "/p"), c.address) << c.host;
}
