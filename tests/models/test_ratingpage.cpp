// The Rating page's settings without a display: borders read from
// "Rating1".."Rating4", written only when changed, and the six button
// captions from the band's stored actions.
#include <gtest/gtest.h>

#include <string>

#include "appvalues.h"
#include "ratingpage.h"
#include "registry.h"
#include "settings_roots.h"

namespace {

// Fixture for the Rating page tests. SetUp points SettingsCollection at regUser, so the models
// read and write the same user store that Store and Read reach through the hmtest helpers under
// "hmpro" and "/".
class RatingPage : public ::testing::Test {
 protected:
  void SetUp() override { SettingsCollection = regUser; }
  template <typename T>
  void Store(const char* name, T value) {
    ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", name, value));
  }
  bool Read(const char* name, unsigned& value) { return hmtest::ReadUserSetting("hmpro", "/", name, value); }
  SettingsRoots roots;
};

// The cases show that subject is only named after Allow, so "subject" without allow gives plain
// "Action...". Archive alone is capitalised as "(Archive)". The eight inputs produce six distinct
// captions.
TEST(ActionCaption, SixForms) {
  struct Case {
    bool allow, subject, archive;
    const char* caption;
  } cases[] = {
      {false, false, false, "Action..."},
      {false, true, false, "Action..."},
      {true, false, false, "Action... (Allow)"},
      {true, true, false, "Action... (Allow, subject)"},
      {true, true, true, "Action... (Allow, subject, archive)"},
      {true, false, true, "Action... (Allow, archive)"},
      {false, false, true, "Action... (Archive)"},
      {false, true, true, "Action... (Archive)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ActionCaption(c.allow, c.subject, c.archive), c.caption);
}

// With no Rating keys stored, Load leaves the graph's own borders: border 0 at 2.0 and border 3 at
// 8.0. Band 3 with no stored actions shows all three.
TEST_F(RatingPage, MissingKeyKeepsTheGraph) {
  BandGraphModel g;
  RatingPageModel m;
  m.Load(g);
  EXPECT_FLOAT_EQ(g.GetBorder(0), 2.0f);
  EXPECT_FLOAT_EQ(g.GetBorder(3), 8.0f);
  EXPECT_EQ(RatingPageModel::CaptionForBand(3), "Action... (Allow, subject, archive)");
}

// Stored values are tenths: 23 becomes 2.3 and 75 becomes 7.5. The missing Rating2 and Rating4
// keep the defaults 4.0 and 8.0.
TEST_F(RatingPage, ReadsTenths) {
  Store("Rating1", 23u);
  Store("Rating3", 75u);
  BandGraphModel g;
  RatingPageModel m;
  ASSERT_TRUE(m.Load(g));
  EXPECT_NEAR(g.GetBorder(0), 2.3f, 1e-6);
  EXPECT_NEAR(g.GetBorder(1), 4.0f, 1e-6);
  EXPECT_NEAR(g.GetBorder(2), 7.5f, 1e-6);
  EXPECT_NEAR(g.GetBorder(3), 8.0f, 1e-6);
}

// Save writes only borders that differ from what Load gave. The odd 37 and 250 survive untouched,
// and missing keys are not created.
TEST_F(RatingPage, UnchangedConfirmWritesNothing) {
  // Odd stored values and missing ones stay as they are.
  Store("Rating2", 37u);
  Store("Rating4", 250u);
  BandGraphModel g;
  RatingPageModel m;
  ASSERT_TRUE(m.Load(g));
  ASSERT_TRUE(m.Save(g));
  unsigned v = 0;
  EXPECT_FALSE(Read("Rating1", v));
  EXPECT_TRUE(Read("Rating2", v));
  EXPECT_EQ(v, 37u);
  EXPECT_FALSE(Read("Rating3", v));
  EXPECT_TRUE(Read("Rating4", v));
  EXPECT_EQ(v, 250u);
}

// Only border 0 moved, so Changed flags index 0 and Save writes Rating1 as 23 while Rating2 stays
// absent. A fresh Load then reads 2.3 back.
TEST_F(RatingPage, ChangedBorderIsWrittenInTenths) {
  Store("Rating1", 20u);
  BandGraphModel g;
  g.SetGeometry(0, 0, 213, 100, 5, 7);
  RatingPageModel m;
  ASSERT_TRUE(m.Load(g));
  g.MoveBorder(0, 52);  // 2.3
  auto changed = m.Changed(g);
  EXPECT_TRUE(changed[0]);
  EXPECT_FALSE(changed[1]);
  ASSERT_TRUE(m.Save(g));
  unsigned v = 0;
  ASSERT_TRUE(Read("Rating1", v));
  EXPECT_EQ(v, 23u);
  EXPECT_FALSE(Read("Rating2", v));
  BandGraphModel again;
  RatingPageModel reread;
  ASSERT_TRUE(reread.Load(again));
  EXPECT_NEAR(again.GetBorder(0), 2.3f, 1e-6);
}

// Band 2 has allow 1 and archive 1, giving "(Allow, archive)". Band 5 has allow 0, giving
// "(Archive)". Band 1 has nothing stored and shows all three actions, as in
// MissingKeyKeepsTheGraph.
TEST_F(RatingPage, CaptionFromStoredActions) {
  Store("AllowThrough2", 1);
  Store("Subject2", 0);
  Store("Archive2", 1);
  Store("AllowThrough5", 0);
  Store("Archive5", 1);
  EXPECT_EQ(RatingPageModel::CaptionForBand(2), "Action... (Allow, archive)");
  EXPECT_EQ(RatingPageModel::CaptionForBand(5), "Action... (Archive)");
  EXPECT_EQ(RatingPageModel::CaptionForBand(1), "Action... (Allow, subject, archive)");
}

}  // namespace
