// LogViewerSettings: the defaults of a missing key, writing back, and the
// collection that "SharedMode" chooses.
#include <gtest/gtest.h>

#include "settings_roots.h"
#include "viewersettings.h"

TEST(ViewerSettings, DefaultsAndWriteBack) {
  // The test reads and writes the collections only while this SettingsRoots lives, and each TEST
  // makes its own.
  SettingsRoots roots;
  LogViewerSettings s;
  s.Load(regUser);  // no key yet: the defaults
  EXPECT_EQ(s.windowX, 50);
  EXPECT_EQ(s.windowY, 50);
  EXPECT_EQ(s.windowW, 500);
  EXPECT_EQ(s.windowH, 400);
  EXPECT_EQ(s.toolbar, 1);
  EXPECT_EQ(s.menu, 1);
  EXPECT_EQ(s.onTop, 0);
  EXPECT_EQ(s.isZoomed, 0);
  EXPECT_EQ(s.localDirectory, 0);
  EXPECT_EQ(s.remote, 1);
  EXPECT_TRUE(s.filters.empty());
  EXPECT_TRUE(s.find.empty());

  // Closing without changes creates the key with these values.
  ASSERT_TRUE(s.Save(regUser));
  int value = -1;
  ASSERT_TRUE(hmtest::ReadUserSetting("twlogvwr", "/", "WindowW", value));
  EXPECT_EQ(value, 500);
  ASSERT_TRUE(hmtest::ReadUserSetting("twlogvwr", "/", "Toolbar", value));
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(hmtest::ReadUserSetting("twlogvwr", "/", "Remote", value));  // read only

  // Each value set here differs from its default, so the read-back below shows that Save wrote it
  // and not that Load fell back to the default.
  s.filters = {"error", "!session"};
  s.find = {"x"};
  s.windowX = 10;
  s.toolbar = 0;
  s.menu = 0;
  s.onTop = 1;
  s.isZoomed = 1;
  ASSERT_TRUE(s.Save(regUser));
  // A fresh object has nothing carried over from s, so every value it holds comes from the
  // collection.
  LogViewerSettings back;
  ASSERT_TRUE(back.Load(regUser));
  EXPECT_EQ(back.filters, s.filters);
  EXPECT_EQ(back.find, s.find);
  EXPECT_EQ(back.windowX, 10);
  EXPECT_EQ(back.toolbar, 0);
  EXPECT_EQ(back.menu, 0);
  EXPECT_EQ(back.onTop, 1);
  EXPECT_EQ(back.isZoomed, 1);
}

TEST(ViewerSettings, SharedModeChoosesTheCollection) {
  SettingsRoots roots;
  // With no SharedMode value yet, ReadSharedMode is false, and ViewerCollection still maps false
  // to regUser and true to regShared on its own.
  EXPECT_FALSE(ReadSharedMode());
  EXPECT_EQ(ViewerCollection(false), regUser);
  EXPECT_EQ(ViewerCollection(true), regShared);
  {
    // SharedMode is written in regSystem under "hmpro" at "/", and ReadSharedMode turns true right
    // after.
    CRegistry key;
    ASSERT_TRUE(key.CreateKey(regSystem, "hmpro", "/", true));
    key.SetValue("SharedMode", 1);
    ASSERT_TRUE(key.CloseKey());
  }
  EXPECT_TRUE(ReadSharedMode());
  LogViewerSettings s;
  s.windowX = 77;
  ASSERT_TRUE(s.Save(ViewerCollection(true)));
  // The user collection still gives the default 50 after the save to the shared one, so the two
  // collections are kept apart.
  LogViewerSettings user;
  user.Load(regUser);
  EXPECT_EQ(user.windowX, 50);
  LogViewerSettings shared;
  ASSERT_TRUE(shared.Load(regShared));
  EXPECT_EQ(shared.windowX, 77);
}
