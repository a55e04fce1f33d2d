// The Settings page's model without a display: defaults, clamps, the
// separator rule, the write order, the restart flag, the logging mask,
// and that nothing is written unless the page is confirmed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appvalues.h"
#include "eventlog.h"
#include "globalsettings.h"
#include "loginseparator.h"
#include "registry.h"
#include "settings_roots.h"

namespace {

class GlobalSettings : public ::testing::Test {
 protected:
  void SetUp() override { SettingsCollection = regUser; }
  std::string HiveFile() { return roots.userConfig() + "/hmpro_usr.dat"; }
  void Store(const char* name, int value) { ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", name, value)); }
  bool Read(const char* name, int& value) { return hmtest::ReadUserSetting("hmpro", "/", name, value); }
  SettingsRoots roots;
};

TEST_F(GlobalSettings, MissingKeyKeepsTheDefaults) {
  GlobalSettingsModel m;
  m.Load();
  const auto& v = m.values();
  EXPECT_EQ(v.listenPort, 1110);  // the shipped default, not 110 (which needs root)
  EXPECT_EQ(v.separatorChar, unsigned('@'));
  EXPECT_EQ(v.maxSpamSize, 30);
  EXPECT_EQ(v.maxCollectionTime, 0);
  EXPECT_EQ(v.collectionReport, 1);  // the session's default: OK must not turn reports off
  EXPECT_EQ(v.tidy, 0);
  EXPECT_EQ(v.tidyDays, 7);
  EXPECT_EQ(v.popupStatus, 1);
  EXPECT_EQ(v.tidyLogs, 0);
  EXPECT_EQ(v.tidyLogDays, 7);
  EXPECT_EQ(v.logging, 0);
  EXPECT_EQ(m.SeparatorSelection(), 0);
}

TEST_F(GlobalSettings, ReadsStoredValues) {
  Store("ListenPort", 2110);
  Store("TidyDays", 30);
  Store("Logging", 2);
  Store("SeparatorChar", '#');
  GlobalSettingsModel m;
  m.Load();
  EXPECT_EQ(m.values().listenPort, 2110);
  EXPECT_EQ(m.portRead(), 2110);
  EXPECT_EQ(m.values().tidyDays, 30);
  EXPECT_EQ(m.values().logging, 2);
  EXPECT_EQ(m.SeparatorSelection(), 2);
}

TEST_F(GlobalSettings, ClampsOnOk) {
  struct Case {
    int GlobalSettingsModel::Values::*field;
    const char* name;
    int typed, stored;
  } cases[] = {
      {&GlobalSettingsModel::Values::listenPort, "ListenPort", 0, 1},
      {&GlobalSettingsModel::Values::listenPort, "ListenPort", 40000, 32000},
      {&GlobalSettingsModel::Values::listenPort, "ListenPort", 32000, 32000},
      // The port as read (the default here) is not the user's change.
      {&GlobalSettingsModel::Values::listenPort, "ListenPort", 1110, 1110},
      {&GlobalSettingsModel::Values::maxSpamSize, "MaxSpamSize", 0, 1},
      {&GlobalSettingsModel::Values::maxSpamSize, "MaxSpamSize", 99999, 32000},
      {&GlobalSettingsModel::Values::tidyDays, "TidyDays", 0, 1},
      {&GlobalSettingsModel::Values::tidyDays, "TidyDays", 1000, 999},
      {&GlobalSettingsModel::Values::tidyLogDays, "TidyLogDays", -5, 1},
      {&GlobalSettingsModel::Values::tidyLogDays, "TidyLogDays", 5000, 999},
      // Not clamped.
      {&GlobalSettingsModel::Values::maxCollectionTime, "MaxCollectionTime", 700, 700},
  };
  for (const auto& c : cases) {
    GlobalSettingsModel m;
    m.Load();
    m.values().*c.field = c.typed;
    EXPECT_NE(m.Save(), GlobalSettingsModel::SaveResult::Failed);
    int v = -1;
    ASSERT_TRUE(Read(c.name, v)) << c.name;
    EXPECT_EQ(v, c.stored) << c.name << " typed " << c.typed;
  }
}

TEST_F(GlobalSettings, SeparatorText) {
  struct Case {
    const char* text;
    unsigned storedBefore;
    int written;
    bool taken;
  } cases[] = {
      {"@", '#', '@', true},
      {"ab", '@', 'a', true},  // the first character's code
      {"\\", '@', '\\', true},
      {"x", '@', 'x', true},   // typed, not in the list
      {"!", '@', '!', true},
      // A first character a session cannot use keeps the stored one: an
      // empty box stored 0, and the proxy fell back to '@'.
      {"", '!', '!', false},
      {"\xc3\xa9", '#', '#', false},
      {" ", '#', '#', false},
      {"$", '#', '#', false},  // starts "$APOP" and "$MSN"
      {":", '#', '#', false},  // starts the port
  };
  for (const auto& c : cases) {
    GlobalSettingsModel m;
    m.Load();
    m.values().separatorChar = c.storedBefore;
    EXPECT_EQ(m.SetSeparatorText(c.text), c.taken) << '"' << c.text << '"';
    ASSERT_NE(m.Save(), GlobalSettingsModel::SaveResult::Failed);
    int v = -1;
    ASSERT_TRUE(Read("SeparatorChar", v));
    EXPECT_EQ(v, c.written) << '"' << c.text << '"';
  }
  GlobalSettingsModel m;
  m.values().separatorChar = '@';
  EXPECT_EQ(m.SeparatorRefusedText("$"),
            "\"$\" cannot separate the user name from the server in a login name. The separator stays \"@\".");
}

// The box shows the separator a session uses; one not in the list is
// shown as text and kept on OK (it showed an empty box, and OK stored 0).
TEST_F(GlobalSettings, StoredSeparatorIsShownAndKept) {
  struct Case {
    int stored;
    const char* shown;
    int selection;
    int written;
  } cases[] = {
      {'@', "@", 0, '@'},
      {'?', "?", 1, '?'},
      {'\\', "\\", 7, '\\'},
      {'!', "!", -1, '!'},
      {'x', "x", -1, 'x'},
      // What a session cannot use shows, and keeps, its fallback.
      {0, "@", 0, '@'},
      {'$', "@", 0, '@'},
      {':', "@", 0, '@'},
  };
  for (const auto& c : cases) {
    Store("SeparatorChar", c.stored);
    GlobalSettingsModel m;
    m.Load();
    EXPECT_EQ(m.SeparatorText(), c.shown) << c.stored;
    EXPECT_EQ(m.SeparatorSelection(), c.selection) << c.stored;
    // OK with the box as shown.
    EXPECT_TRUE(m.SetSeparatorText(m.SeparatorText())) << c.stored;
    ASSERT_NE(m.Save(), GlobalSettingsModel::SaveResult::Failed);
    int v = -1;
    ASSERT_TRUE(Read("SeparatorChar", v));
    EXPECT_EQ(v, c.written) << c.stored;
  }
  for (const std::string& item : GlobalSettingsModel::SeparatorItems())
    EXPECT_TRUE(IsUsableSeparator(item[0])) << item << " is offered but a session refuses it";
}

TEST_F(GlobalSettings, WriteOrder) {
  GlobalSettingsModel m;
  std::vector<std::string> names;
  for (const auto& [name, value] : m.WriteList()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Tidy", "TidyDays", "MaxSpamSize", "Logging", "TidyLogs",
                                             "TidyLogDays", "PopupStatus", "SeparatorChar", "CollectionReport",
                                             "ListenPort", "MaxCollectionTime"}));
  ASSERT_EQ(m.Save(), GlobalSettingsModel::SaveResult::Saved);
  for (const auto& [name, value] : m.WriteList()) {
    int v = -1;
    EXPECT_TRUE(Read(name, v)) << name;
    EXPECT_EQ(v, value) << name;
  }
}

TEST_F(GlobalSettings, RestartFlagWhenThePortChanges) {
  Store("ListenPort", 1110);
  struct Case {
    int typed;
    GlobalSettingsModel::SaveResult result;
  } cases[] = {
      {1110, GlobalSettingsModel::SaveResult::Saved},
      {2110, GlobalSettingsModel::SaveResult::SavedPortChanged},
      {0, GlobalSettingsModel::SaveResult::SavedPortChanged},
  };
  for (const auto& c : cases) {
    Store("ListenPort", 1110);
    GlobalSettingsModel m;
    m.Load();
    m.values().listenPort = c.typed;
    EXPECT_EQ(m.Save(), c.result) << c.typed;
  }
  // Clamped to what was read: no change, no box.
  Store("ListenPort", 32000);
  GlobalSettingsModel m;
  m.Load();
  m.values().listenPort = 40000;
  EXPECT_EQ(m.Save(), GlobalSettingsModel::SaveResult::Saved);
}

// A stored port above the range stays as it is on OK, with no "Port
// change" box: it was rewritten to 32000 on any OK, and the box came.
TEST_F(GlobalSettings, StoredPortAboveTheRangeStaysUntilTheUserChangesIt) {
  Store("ListenPort", 40000);
  GlobalSettingsModel m;
  m.Load();
  EXPECT_EQ(m.values().listenPort, 40000);
  // The field as shown, taken back on OK.
  auto shown = GlobalSettingsModel::ReadPortText("40000", m.values().listenPort);
  EXPECT_EQ(shown.entry, GlobalSettingsModel::PortEntry::Taken);
  m.values().listenPort = shown.port;
  EXPECT_EQ(m.Save(), GlobalSettingsModel::SaveResult::Saved);
  int v = 0;
  ASSERT_TRUE(Read("ListenPort", v));
  EXPECT_EQ(v, 40000);
  // The user's own port is one of the range.
  m.values().listenPort = GlobalSettingsModel::ReadPortText("2110", 40000).port;
  EXPECT_EQ(m.Save(), GlobalSettingsModel::SaveResult::SavedPortChanged);
  ASSERT_TRUE(Read("ListenPort", v));
  EXPECT_EQ(v, 2110);
}

TEST_F(GlobalSettings, LoggingMaskAppliedAtOnce) {
  struct Case {
    int index;
    unsigned long mask;
  } cases[] = {{0, 0x20C7}, {1, 0x2007}, {2, 0x2003}};
  for (const auto& c : cases) {
    CEventLog::SetLogging(0x1);
    GlobalSettingsModel m;
    m.Load();
    m.values().logging = c.index;
    m.Save();
    EXPECT_EQ(CEventLog::GetLogging(), c.mask) << c.index;
  }
}

TEST_F(GlobalSettings, LoadingAndChangingWithoutOkWritesNothing) {
  Store("ListenPort", 1110);
  std::string before = hmtest::ReadFile(HiveFile());
  {
    GlobalSettingsModel m;
    m.Load();
    m.values().listenPort = 4000;
    m.SetSeparatorText("#");
    m.values().tidy = 1;
  }
  EXPECT_EQ(hmtest::ReadFile(HiveFile()), before);
}

// The port field as typed: "abc" became 1 and Apply stored ListenPort=1;
// "0", "32001" and "99999999999" were brought into the range instead of
// keeping the port.
TEST(PortEntry, TextIsTakenOrRestored) {
  using M = GlobalSettingsModel;
  struct Case {
    const char* text;
    M::PortEntry entry;
    int port;
    const char* note;
  } cases[] = {
      {"1110", M::PortEntry::Taken, 1110, ""},
      {" 2110 ", M::PortEntry::Taken, 2110, ""},
      {"32000", M::PortEntry::Taken, 32000, ""},
      {"1", M::PortEntry::Taken, 1, ""},
      {"001110", M::PortEntry::Taken, 1110, ""},
      {"70000", M::PortEntry::Restored, 1110, "\"70000\" is no port number from 1 to 32000: the port stays 1110."},
      {"32001", M::PortEntry::Restored, 1110, "\"32001\" is no port number from 1 to 32000: the port stays 1110."},
      {"0", M::PortEntry::Restored, 1110, "\"0\" is no port number from 1 to 32000: the port stays 1110."},
      {"-5", M::PortEntry::Restored, 1110, "\"-5\" is no port number from 1 to 32000: the port stays 1110."},
      {"+5", M::PortEntry::Restored, 1110, "\"+5\" is no port number from 1 to 32000: the port stays 1110."},
      {"99999999999", M::PortEntry::Restored, 1110,
       "\"99999999999\" is no port number from 1 to 32000: the port stays 1110."},
      {"99999999999999999999", M::PortEntry::Restored, 1110,
       "\"99999999999999999999\" is no port number from 1 to 32000: the port stays 1110."},
      {"abc", M::PortEntry::Restored, 1110, "\"abc\" is no port number from 1 to 32000: the port stays 1110."},
      {"", M::PortEntry::Restored, 1110, "\"\" is no port number from 1 to 32000: the port stays 1110."},
      {"   ", M::PortEntry::Restored, 1110, "\"   \" is no port number from 1 to 32000: the port stays 1110."},
      {"12a", M::PortEntry::Restored, 1110, "\"12a\" is no port number from 1 to 32000: the port stays 1110."},
      {"-", M::PortEntry::Restored, 1110, "\"-\" is no port number from 1 to 32000: the port stays 1110."},
      {"1 2", M::PortEntry::Restored, 1110, "\"1 2\" is no port number from 1 to 32000: the port stays 1110."},
  };
  for (const Case& c : cases) {
    M::PortEntryResult r = M::ReadPortText(c.text, 1110);
    EXPECT_EQ(r.entry, c.entry) << '"' << c.text << '"';
    EXPECT_EQ(r.port, c.port) << '"' << c.text << '"';
    EXPECT_EQ(r.note, c.note) << '"' << c.text << '"';
  }
}

}  // namespace
