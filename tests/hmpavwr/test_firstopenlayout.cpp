// The first-open size from the texts' extents: whatever the font, every
// area label and the Date column's date and time fit, the window holds
// both panes within the screen, and nothing is narrower than its default.
#include "firstopenlayout.h"

#include <gtest/gtest.h>

#include <string>

using namespace avwr;

namespace {

// A font as wide as charWidth pixels a character.
std::vector<LabelExtent> Labels(int charWidth) {
  const std::vector<std::pair<int, std::string>> tree = {
      {0, "File Source"},
      {1, "Hollowmere Pro Pending Queue"},
      {1, "Hollowmere Pro"},
      {2, "Rating Band 1"},
      {3, "Wednesday, 31 December 2003"},
  };
  std::vector<LabelExtent> out;
  for (const auto& [depth, text] : tree) out.push_back({depth, charWidth * static_cast<int>(text.size())});
  return out;
}

}  // namespace

TEST(FitFirstOpen, EveryLabelAndTheDateFitWhateverTheFont) {
  struct Row {
    int charWidth, indent, screen;
  };
  const std::vector<Row> rows = {
      {6, 15, 1920},   // a small font
      {9, 20, 1920},
      {16, 30, 3840},  // large desktop fonts on a wide screen
  };
  const std::string date = "12/28/2000 23:58:58";
  for (const Row& row : rows) {
    ArchiveViewerSettings s;
    const TreeTextPlace place{row.indent + 24, row.indent};
    const WindowFrame frame{2 * row.charWidth, row.charWidth, 40, row.screen};
    const int dateText = row.charWidth * static_cast<int>(date.size());
    FitFirstOpen(s, Labels(row.charWidth), place, dateText, frame);
    for (const LabelExtent& l : Labels(row.charWidth))
      EXPECT_LE(place.textX + l.depth * place.indent + l.width + frame.paneMargin, static_cast<int>(s.areaViewWidth))
          << row.charWidth;
    EXPECT_GE(s.dateWidth, dateText + frame.cellPadding) << row.charWidth;
    EXPECT_EQ(s.windowW, static_cast<int>(s.areaViewWidth) + s.fromWidth + s.toWidth + s.subjectWidth + s.dateWidth +
                             frame.chrome)
        << row.charWidth;
    // Never below the defaults.
    EXPECT_GE(s.areaViewWidth, 200u);
    EXPECT_GE(s.dateWidth, 100);
    EXPECT_GE(s.windowW, 550);
  }
}

TEST(FitFirstOpen, OnANarrowScreenTheWindowStaysOnItWithAllFourColumns) {
  ArchiveViewerSettings s;
  const WindowFrame frame{20, 10, 40, 750};
  FitFirstOpen(s, Labels(8), {54, 30}, 190, frame);
  EXPECT_EQ(s.windowW, 750);
  EXPECT_GE(s.dateWidth, 190 + 20);  // the whole date
  EXPECT_EQ(s.fromWidth, s.toWidth);
  EXPECT_EQ(s.toWidth, s.subjectWidth);
  EXPECT_LE(static_cast<int>(s.areaViewWidth) + s.fromWidth + s.toWidth + s.subjectWidth + s.dateWidth + frame.chrome,
            s.windowW);
  for (const LabelExtent& l : Labels(8)) EXPECT_LE(54 + l.depth * 30 + l.width, static_cast<int>(s.areaViewWidth));
}

TEST(FitFirstOpen, SmallTextsKeepTheDefaults) {
  ArchiveViewerSettings s;
  FitFirstOpen(s, {{0, 10}}, {20, 10}, 40, {8, 4, 0, 0});
  EXPECT_EQ(s.areaViewWidth, 200u);
  EXPECT_EQ(s.dateWidth, 100);
  EXPECT_EQ(s.windowW, 200 + 160 * 3 + 100);  // both panes whole: wider than 550
}
