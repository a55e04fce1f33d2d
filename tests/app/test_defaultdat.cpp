// The shipped default.dat against the settings' facts (settingfacts.h):
// each shared setting's value in default.dat, read through the real
// settings reader as a new user's hmpro reads it, is its defined default,
// in the type its readers read, and within its range. "SeparatorChar" was
// stored as the text "@" while every reader reads a number, and the
// listen port's default was 110 in one place and 1110 in another.
#include <gtest/gtest.h>

#include <filesystem>

#include "acceptor.h"
#include "appvalues.h"
#include "globalsettings.h"
#include "registry.h"
#include "settingfacts.h"
#include "settings_roots.h"
#include "settingsseed.h"
#include "testsupport.h"

namespace fs = std::filesystem;

TEST(DefaultDat, EverySharedSettingHoldsItsDefaultInItsType) {
  const std::string shipped = hmtest::BinPath("default.dat");
  ASSERT_TRUE(fs::exists(shipped)) << shipped;
  SettingsRoots roots;
  SettingsCollection = regUser;
  // A new user's settings, seeded as hmpro and the wizard seed them.
  const std::string dataRoot = roots.userRoot() + "/Hollowmere Pro";
  fs::create_directories(dataRoot);
  ASSERT_EQ(SeedUserSettings(hmtest::BinPath(""), dataRoot), SeedResult::Seeded);

  for (const IntSettingFacts& s : kSharedSettings) {
    EXPECT_TRUE(s.InRange(s.defaultValue)) << s.name;
    int value = 0;
    ASSERT_TRUE(hmtest::ReadUserSetting("hmpro", "/", s.name, value)) << s.name << " is not read as a number";
    EXPECT_EQ(value, s.defaultValue) << s.name;
    std::string text;
    EXPECT_FALSE(hmtest::ReadUserSetting("hmpro", "/", s.name, text)) << s.name << " is stored as text";
  }

  // The readers themselves: the listener and the Settings page.
  EXPECT_EQ(Acceptor::ListenPort(), kListenPortSetting.defaultValue);
  GlobalSettingsModel page;
  page.Load();
  EXPECT_EQ(page.values().listenPort, kListenPortSetting.defaultValue);
  EXPECT_EQ(page.values().maxSpamSize, kMaxSpamSizeSetting.defaultValue);
  EXPECT_EQ(page.values().separatorChar, unsigned(kSeparatorCharSetting.defaultValue));
}

// A user without any settings gets the same values from the readers.
TEST(DefaultDat, MissingSettingsReadAsTheDefaults) {
  SettingsRoots roots;
  SettingsCollection = regUser;
  EXPECT_EQ(Acceptor::ListenPort(), kListenPortSetting.defaultValue);
  GlobalSettingsModel page;
  page.Load();
  EXPECT_EQ(page.values().listenPort, kListenPortSetting.defaultValue);
  EXPECT_EQ(page.values().maxSpamSize, kMaxSpamSizeSetting.defaultValue);
  EXPECT_EQ(page.values().separatorChar, unsigned(kSeparatorCharSetting.defaultValue));
}
