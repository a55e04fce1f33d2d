// The wizard's session over the fixture installation of a free edition
// (tests/fixtures/freeedition): what the take-over pages offer, and the
// apply step: settings saved, lists copied under their new names, rules
// appended to "user.jqr", and a second forward step off the apply page
// that copies no rule twice; the port the port page starts with.
#include <gtest/gtest.h>

#include <filesystem>

#include "appvalues.h"
#include "settings_roots.h"
#include "testsupport.h"
#include "wizardsession.h"
#include "wizardsettings.h"

namespace fs = std::filesystem;

namespace {

class WizardSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SettingsCollection = regUser;
    fs::create_directories(data / "rules");
    free.installed = true;
    free.folder = hmtest::FixturePath("freeedition");
  }
  std::string Rules(const std::string& name) { return hmtest::ReadFile(data / ("rules/" + name)); }

  SettingsRoots roots;
  hmtest::TempDir data;
  FreeEdition free;
};

const char kAllRules[] =
    "#rule \"Friends Are Good\"\r\nif MatchesListItem(\"Friends\", Sender$) then IsOK()\r\n#endrule\r\n\r\n"
    "#rule \"Shouting Subject\"\r\nif Upper(Subject$) = Subject$ and Lower(Subject$) <> Subject$ then gosub "
    "js_Spam\r\n#endrule\r\n\r\n"
    "#rule \"Subject Words\"\r\nif FindWordInString(\"Common Spam Subject Words\", Subject$) then gosub "
    "js_Spam\r\n#endrule\r\n\r\n";

}  // namespace

TEST_F(WizardSessionTest, OffersTheFreeEditionsRulesAndLists) {
  WizardSession s;
  s.Load(free);
  EXPECT_EQ(s.rules.items, (std::vector<std::string>{"Friends Are Good", "Shouting Subject", "Subject Words"}));
  std::vector<std::string> lists = s.lists.items;
  // "*.lst" first, then "*.wrd"; the folder's order within each.
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[2], "Usual Spam Subject Words.wrd");
  std::sort(lists.begin(), lists.begin() + 2);
  EXPECT_EQ(lists[0], "Friends.lst");
  EXPECT_EQ(lists[1], "My Addresses.lst");
  EXPECT_EQ(s.rules.selected, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(s.lists.choice, CopyChoice::All);
  EXPECT_TRUE(s.Facts().freeEdition);
  EXPECT_TRUE(s.Facts().rulesListed);

  WizardSession none;
  none.Load(FreeEdition{});
  EXPECT_TRUE(none.rules.items.empty());
  EXPECT_FALSE(none.Facts().freeEdition);
}

TEST_F(WizardSessionTest, ApplyCopiesOnceAndSavesEachTime) {
  WizardSession s;
  s.Load(free);
  ApplyResult r = s.Apply(1110, '#', data.path());
  EXPECT_TRUE(r.settingsSaved);
  EXPECT_TRUE(r.rulesWritten);
  EXPECT_EQ(r.listsFailed, 0);
  EXPECT_EQ(Rules("user.jqr"), kAllRules);
  EXPECT_EQ(Rules("My Personal Addresses.lst"), "me@example.org\r\n*@mycompany.example\r\n");
  EXPECT_EQ(Rules("Common Spam Subject Words.wrd"), "lottery\r\nwinner\r\n");
  EXPECT_EQ(Rules("Friends.lst"), "friend@example.org\r\n");
  int port = 0, sep = 0;
  ASSERT_TRUE(hmtest::ReadUserSetting("hmpro", "/", "ListenPort", port));
  ASSERT_TRUE(hmtest::ReadUserSetting("hmpro", "/", "SeparatorChar", sep));
  EXPECT_EQ(port, 1110);
  EXPECT_EQ(sep, '#');

  // Back and forward off the apply page again, another port: the settings
  // are saved again, no rule is copied twice.
  r = s.Apply(2110, '@', data.path());
  EXPECT_TRUE(r.rulesWritten);
  EXPECT_EQ(Rules("user.jqr"), kAllRules);
  ASSERT_TRUE(hmtest::ReadUserSetting("hmpro", "/", "ListenPort", port));
  EXPECT_EQ(port, 2110);
}

TEST_F(WizardSessionTest, WithoutAFreeEditionOnlySettings) {
  WizardSession s;
  s.Load(FreeEdition{});
  ApplyResult r = s.Apply(1110, 0, data.path());
  EXPECT_TRUE(r.settingsSaved);
  EXPECT_TRUE(hmtest::ListDir(data / "rules").empty());
}

// The port page's first value. It offered 110, which an ordinary user
// cannot bind, on a new install, and 110 again on a second run instead of
// the port the user had saved.
TEST(WizardStartPort, SavedPortElseTheShippedDefault) {
  struct Case {
    const char* what;
    std::optional<int> saved;     // the user's "ListenPort"
    bool wizardDone;              // "ConfigWizard" = 1
    std::optional<int> freePort;  // the free edition's "ListenPort"
    int shown;
  } cases[] = {
      {"no settings at all", std::nullopt, false, std::nullopt, 1110},
      {"a new install (default.dat's port)", 1110, false, std::nullopt, 1110},
      {"a second run: the saved port", 2110, true, std::nullopt, 2110},
      {"a first run over a free edition: its port", 1110, false, 3110, 3110},
      {"a second run over a free edition: the saved port", 2110, true, 1110, 2110},
      {"a free edition's port without settings of ours", std::nullopt, false, 3110, 3110},
  };
  for (const Case& c : cases) {
    SettingsRoots fresh;
    SettingsCollection = regUser;
    if (c.saved) {
      ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", "ListenPort", *c.saved));
    }
    if (c.wizardDone) {
      ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", "ConfigWizard", 1));
    }
    EXPECT_EQ(WizardStartPort(c.freePort), c.shown) << c.what;
    WizardSession s;
    FreeEdition free;
    free.listenPort = c.freePort;
    s.Load(free);
    EXPECT_EQ(s.startPort(), c.shown) << c.what;
  }
}
