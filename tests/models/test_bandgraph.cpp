// The rating graph's arithmetic without a window: x and value, hits,
// dragging with clamps and rounding to tenths, bands under a point,
// enabled buttons, the band colours and a window too small for a scale.
#include <gtest/gtest.h>

#include "bandgraph.h"

namespace {

// A graph whose scale is 200 pixels wide from x = 6 (character 5 x 7):
// value v lies at 6 + 20 v; the base line is at 90.
BandGraphModel Graph() {
  BandGraphModel g;
  g.SetGeometry(0, 0, 213, 100, 5, 7);
  return g;
}

// With this geometry, 2.3 lies at 6 + 20 × 2.3 = 52 and 10.0 at the right end of the scale, 206.
TEST(BandGraph, Geometry) {
  BandGraphModel g = Graph();
  EXPECT_EQ(g.leftMargin(), 6);
  EXPECT_EQ(g.bottomMargin(), 10);
  EXPECT_EQ(g.scaleWidth(), 200);
  EXPECT_EQ(g.baseLine(), 90);
  struct Case {
    float value;
    int x;
  } cases[] = {{0.0f, 6}, {2.0f, 46}, {2.3f, 52}, {5.05f, 107}, {10.0f, 206}};
  for (const Case& c : cases) EXPECT_EQ(g.XForValue(c.value), c.x) << c.value;
}

// The defaults run 2, 4, 6, 8 and 10; an index outside 0 to 4 reads as 0.0, and setting one leaves
// border 0 untouched.
TEST(BandGraph, BordersOutOfRange) {
  BandGraphModel g;
  EXPECT_FLOAT_EQ(g.GetBorder(0), 2.0f);
  EXPECT_FLOAT_EQ(g.GetBorder(4), 10.0f);
  EXPECT_FLOAT_EQ(g.GetBorder(-1), 0.0f);
  EXPECT_FLOAT_EQ(g.GetBorder(5), 0.0f);
  g.SetBorder(7, 3.0f);
  g.SetBorder(-1, 3.0f);
  EXPECT_FLOAT_EQ(g.GetBorder(0), 2.0f);
}

// A border is hit within one pixel on either side of its x (border 0 at 46 from 45 to 47), only
// for y from 8 to the base line at 90; border 4 is never hit.
TEST(BandGraph, HitBorder) {
  BandGraphModel g = Graph();
  struct Case {
    int x, y, hit;
    const char* what;
  } cases[] = {
      {46, 50, 0, "on border 0"},     {47, 50, 0, "one pixel right"}, {45, 50, 0, "one pixel left"},
      {48, 50, -1, "two pixels off"}, {86, 50, 1, "border 1"},        {166, 50, 3, "border 3"},
      {206, 50, -1, "border 4 is never grabbed"}, {46, 7, -1, "above the frame"}, {46, 91, -1, "below the base"},
      {46, 8, 0, "top edge"},         {46, 90, 0, "base line"},
  };
  for (const Case& c : cases) EXPECT_EQ(g.HitBorder(c.x, c.y), c.hit) << c.what;
}

// When all borders share one pixel, the highest index wins, so border 3 can still be dragged
// right; once it has moved, border 2 wins at x 6.
TEST(BandGraph, AllBordersAtZeroStillLetBorderThreeBeGrabbed) {
  BandGraphModel g = Graph();
  for (int i = 0; i < 4; ++i) g.SetBorder(i, 0.0f);
  EXPECT_EQ(g.HitBorder(6, 50), 3);
  g.StartDrag(3);
  g.MoveBorder(3, 6 + 20 * 4);
  EXPECT_FLOAT_EQ(g.GetBorder(3), 4.0f);
  EXPECT_EQ(g.HitBorder(6, 50), 2);
}

// Each case starts from the default borders: x 92 gives (92 - 6) / 20 = 4.3, and a border stops at
// its neighbours, at 0.0 or at 10.0.
TEST(BandGraph, MoveBorderClampsAndRounds) {
  struct Case {
    int index;
    int x;
    float value;
    const char* what;
  } cases[] = {
      {1, 52 + 40, 4.3f, "to 4.3"},
      {1, 6 + 62, 3.1f, "3.1"},
      {1, 6 + 64, 3.2f, "3.2"},
      {1, 6 + 68, 3.4f, "3.4"},
      {1, 30, 2.0f, "not below border 0"},
      {1, 200, 6.0f, "not above border 2"},
      {0, -50, 0.0f, "border 0 not below 0.0"},
      {3, 500, 10.0f, "border 3 up to 10.0"},
      {4, 50, 10.0f, "border 4 does not move"},
  };
  for (const Case& c : cases) {
    BandGraphModel g = Graph();
    g.MoveBorder(c.index, c.x);
    EXPECT_NEAR(g.GetBorder(c.index), c.value, 1e-5) << c.what;
  }
}

TEST(BandGraph, TenthsRoundTrip) {
  // A border dragged to 2.3 is stored as 23 and reads back as 2.3.
  BandGraphModel g = Graph();
  g.MoveBorder(0, 52);
  EXPECT_EQ(BandGraphModel::ToTenths(g.GetBorder(0)), 23u);
  EXPECT_NEAR(BandGraphModel::FromTenths(23), 2.3f, 1e-6);
  // Every tenth from 0 to 100 survives FromTenths followed by ToTenths, so storing borders in
  // tenths loses nothing.
  for (unsigned t = 0; t <= 100; ++t) EXPECT_EQ(BandGraphModel::ToTenths(BandGraphModel::FromTenths(t)), t);
}

TEST(BandGraph, NeighbourCannotBePassed) {
  BandGraphModel g = Graph();
  g.SetBorder(1, 2.3f);
  g.MoveBorder(0, 500);  // far right: stops at border 1
  EXPECT_LE(g.GetBorder(0), g.GetBorder(1));
  EXPECT_EQ(BandGraphModel::ToTenths(g.GetBorder(0)), 23u);
  // Border 0 stopped on border 1, which leaves band 2 with no width and its button off.
  EXPECT_FALSE(g.ButtonEnabled(2));  // band 2 is zero wide
  g.MoveBorder(2, -100);
  EXPECT_GE(g.GetBorder(2), g.GetBorder(1));
}

TEST(BandGraph, TooSmallWindowMovesAndHitsNothing) {
  // These right edges leave no scale width, so border 1 keeps its default 4.0 and nothing is hit.
  for (int right : {0, 5, 13, -40}) {
    BandGraphModel g;
    g.SetGeometry(0, 0, right, 100, 5, 7);
    EXPECT_LE(g.scaleWidth(), 0);
    g.MoveBorder(1, 3);
    EXPECT_FLOAT_EQ(g.GetBorder(1), 4.0f);
    EXPECT_EQ(g.HitBorder(6, 50), -1);
    g.BandAt(3);  // no division
  }
}

// A band runs from its lower border's x up to one pixel before the next border, so band 2 covers
// 46 to 85; x 126 is already band 4 because border 2 sits there, and 211 lies past the scale.
TEST(BandGraph, BandAt) {
  BandGraphModel g = Graph();
  struct Case {
    int x, band;
  } cases[] = {{6, 1}, {45, 1}, {46, 2}, {85, 2}, {126, 4}, {165, 4}, {166, 5}, {205, 5}, {211, 0}};
  for (const Case& c : cases) EXPECT_EQ(g.BandAt(c.x), c.band) << c.x;
  EXPECT_FLOAT_EQ(g.BandLower(1), 0.0f);
  EXPECT_FLOAT_EQ(g.BandUpper(1), 2.0f);
  EXPECT_FLOAT_EQ(g.BandLower(2), 2.0f);
  EXPECT_FLOAT_EQ(g.BandUpper(2), 4.0f);
  EXPECT_FLOAT_EQ(g.BandLower(5), 8.0f);
  EXPECT_FLOAT_EQ(g.BandUpper(5), 10.0f);
}

// A band's button is on only when its upper border lies above its lower one: with all borders at
// 0, only band 5 (0 to 10) is enabled.
TEST(BandGraph, EnabledButtons) {
  struct Case {
    float b[4];
    bool enabled[5];
  } cases[] = {
      {{2, 4, 6, 8}, {true, true, true, true, true}},
      {{0, 4, 6, 8}, {false, true, true, true, true}},
      {{2, 2, 6, 8}, {true, false, true, true, true}},
      {{2, 4, 6, 10}, {true, true, true, true, false}},
      {{0, 0, 0, 0}, {false, false, false, false, true}},
      {{10, 10, 10, 10}, {true, false, false, false, false}},
  };
  for (const Case& c : cases) {
    BandGraphModel g;
    for (int i = 0; i < 4; ++i) g.SetBorder(i, c.b[i]);
    for (int band = 1; band <= 5; ++band) EXPECT_EQ(g.ButtonEnabled(band), c.enabled[band - 1]) << band;
  }
}

// The range runs from the lower neighbour's x (the scale's start for border 0) to one pixel past
// the upper neighbour's x, so border 2 gets 86 to 166 + 1.
TEST(BandGraph, DragRange) {
  BandGraphModel g = Graph();
  int lo = 0, hi = 0;
  g.DragRange(0, lo, hi);
  EXPECT_EQ(lo, 6);
  EXPECT_EQ(hi, 87);
  g.DragRange(2, lo, hi);
  EXPECT_EQ(lo, 86);
  EXPECT_EQ(hi, 167);
}

// The disabled shade halves each channel, 255 to 128 and 192 to 96; colours are compared packed as
// 0xRRGGBB, so one check covers all three channels.
TEST(BandGraph, Colours) {
  struct Case {
    int band;
    BandColour on, off;
  } cases[] = {{1, {0, 255, 0}, {0, 128, 0}},
               {2, {192, 255, 0}, {96, 128, 0}},
               {3, {255, 255, 0}, {128, 128, 0}},
               {4, {255, 192, 0}, {128, 96, 0}},
               {5, {255, 0, 0}, {128, 0, 0}}};
  for (const Case& c : cases) {
    BandColour on = BandColourFor(c.band, BandShade::Enabled), off = BandColourFor(c.band, BandShade::Disabled);
    EXPECT_EQ((on.r << 16) | (on.g << 8) | on.b, (c.on.r << 16) | (c.on.g << 8) | c.on.b) << c.band;
    EXPECT_EQ((off.r << 16) | (off.g << 8) | off.b, (c.off.r << 16) | (c.off.g << 8) | c.off.b) << c.band;
  }
}

}  // namespace
