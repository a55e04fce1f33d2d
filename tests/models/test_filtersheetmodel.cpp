// The configuration sheet's model without a display: the page order and
// help topics, the stored position, the outside stop event's name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appvalues.h"
#include "filtersheetmodel.h"
#include "registry.h"
#include "settings_roots.h"

namespace {

// Checks the page table's order and help topics, and that HelpTopicForPage gives the same topic
// for each page index.
TEST(FilterSheetModel, PagesInOrderWithTheirHelpTopics) {
  struct Row {
    const char* title;
    int topic;
  } expected[] = {{"Rules", 105}, {"Settings", 113}, {"Patterns", 104},
                  {"Words", 106}, {"Rating", 114},   {"About", 110}};
  const auto& pages = FilterSheetPages();
  ASSERT_EQ(pages.size(), std::size(expected));
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_STREQ(pages[i].title, expected[i].title);
    EXPECT_EQ(pages[i].helpTopic, expected[i].topic);
    EXPECT_EQ(HelpTopicForPage(static_cast<int>(i)), expected[i].topic);
  }
}

TEST(FilterSheetModel, PositionDefaultsTo50AndIsKept) {
  SettingsRoots roots;
  // Position values are read from and written to the user collection.
  SettingsCollection = regUser;
  {
    // An empty hmpro key, so Load succeeds with no position stored and falls back to 50 for both
    // coordinates.
    CRegistry key;
    ASSERT_TRUE(key.CreateKey(regUser, "hmpro", "/", true));
    key.CloseKey();
  }
  int x = 0, y = 0;
  ASSERT_TRUE(SheetPosition::Load(x, y));
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 50);
  // A stored position reads back unchanged.
  ASSERT_TRUE(SheetPosition::Store(123, 45));
  ASSERT_TRUE(SheetPosition::Load(x, y));
  EXPECT_EQ(x, 123);
  EXPECT_EQ(y, 45);
}

TEST(FilterSheetModel, OutsideStopEventIsNotTheProgramsOwn) {
  // The name is a fixed string and must differ from both the exit event name and the stop event
  // name.
  EXPECT_EQ(OutsideStopEventName(), "Hollowmere-{5E2B7C41-9D03-4F6A-B1C8-3A7D90E2F614}-Exit");
  EXPECT_NE(OutsideStopEventName(), ExitEventName());
  EXPECT_NE(OutsideStopEventName(), StopEventName());
}

}  // namespace
