// The wizard and its help window side by side: never one over the other
// while the screen has room for both (the help window opened under the
// wizard and hid its text, or over it and hid the page).
#include <gtest/gtest.h>

#include "helpplacement.h"

TEST(HelpPlacement, SideBySideWithinTheArea) {
  struct Case {
    const char* what;
    ScreenRect wizard, help, area;
    int helpWidth;  // the help window's width as placed
  } cases[] = {
      {"room for both as they are", {0, 0, 600, 420}, {0, 0, 700, 480}, {0, 0, 1600, 900}, 700},
      {"the help narrowed to the room", {0, 0, 600, 420}, {0, 0, 700, 480}, {0, 0, 1024, 768}, 1024 - 600 - 8},
      {"the test display", {0, 0, 560, 400}, {0, 0, 700, 480}, {0, 0, 800, 600}, 800 - 560 - 8},
      {"an area that does not start at 0", {0, 0, 600, 420}, {0, 0, 500, 480}, {100, 30, 1400, 800}, 500},
      {"a help window taller than the area", {0, 0, 500, 400}, {0, 0, 400, 2000}, {0, 0, 1200, 700}, 400},
  };
  for (const Case& c : cases) {
    SideBySide p = PlaceSideBySide(c.wizard, c.help, c.area);
    EXPECT_FALSE(p.wizard.Overlaps(p.help)) << c.what;
    EXPECT_EQ(p.wizard.width, c.wizard.width) << c.what;
    EXPECT_EQ(p.wizard.height, c.wizard.height) << c.what;
    EXPECT_EQ(p.help.width, c.helpWidth) << c.what;
    EXPECT_LE(p.help.height, c.area.height) << c.what;
    EXPECT_EQ(p.help.x, p.wizard.right() + kHelpGap) << c.what;
    for (const ScreenRect& r : {p.wizard, p.help}) {
      EXPECT_GE(r.x, c.area.x) << c.what;
      EXPECT_GE(r.y, c.area.y) << c.what;
      EXPECT_LE(r.right(), c.area.right()) << c.what;
      EXPECT_LE(r.bottom(), c.area.bottom()) << c.what;
    }
    EXPECT_EQ(p.help.y, p.wizard.y) << c.what;  // tops level
  }
  // Too narrow for both: the least help window at the area's right edge.
  SideBySide tight = PlaceSideBySide({0, 0, 700, 400}, {0, 0, 700, 480}, {0, 0, 800, 600});
  EXPECT_EQ(tight.help.width, kHelpLeastWidth);
  EXPECT_EQ(tight.help.right(), 800);
}
