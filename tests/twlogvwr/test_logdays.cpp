// LogDays: the date list's order, labels and sizes, the titles, and what a
// missing or empty folder says.
#include <gtest/gtest.h>

#include <clocale>

#include "logdays.h"
#include "settings_roots.h"
#include "testsupport.h"

TEST(LogDays, SizeSuffixes) {
  // The expected values fit this rule: the K count is bytes / 1024 + 1, shown as K / 1024
  // megabytes from 1024K on. Thus 2047 gives 2K, 0 gives 1K, and 1023 * 1024 gives 1024K, shown as
  // 1M.
  EXPECT_EQ(SizeSuffix(1536000), " (1M)");
  EXPECT_EQ(SizeSuffix(2047), " (2K)");
  EXPECT_EQ(SizeSuffix(0), " (1K)");
  EXPECT_EQ(SizeSuffix(998 * 1024), " (999K)");
  EXPECT_EQ(SizeSuffix(1023 * 1024), " (1M)");  // 1024K
  EXPECT_EQ(SizeSuffix(uint64_t{5} << 30), " (5120M)");
}

TEST(LogDays, Labels) {
  // The C locale fixes the date format at month/day/two-digit year.
  std::setlocale(LC_TIME, "C");
  const tw::LogDate today{2026, 3, 1};
  struct Row {
    tw::LogDate date;
    const char* label;
  };
  const Row rows[] = {
      {{2026, 3, 1}, "Today"},
      {{2026, 2, 28}, "Yesterday"},  // across a month end
      {{2026, 2, 27}, "02/27/26"},
      {{2025, 3, 1}, "03/01/25"},
  };
  for (const Row& row : rows) EXPECT_EQ(DayLabel(row.date, today), row.label);
  // DayBefore must cross a leap February, a year end and the days when clocks change for daylight
  // saving.
  EXPECT_EQ(DayBefore({2024, 3, 1}), (tw::LogDate{2024, 2, 29}));
  EXPECT_EQ(DayBefore({2026, 1, 1}), (tw::LogDate{2025, 12, 31}));
  // The calendar day, whatever the clock did on a daylight-saving change.
  EXPECT_EQ(DayBefore({2026, 3, 30}), (tw::LogDate{2026, 3, 29}));
  EXPECT_EQ(DayBefore({2026, 10, 26}), (tw::LogDate{2026, 10, 25}));
}

TEST(LogDays, ListingOrderAndLabels) {
  std::setlocale(LC_TIME, "C");
  hmtest::TempDir dir;
  // Names are matched without regard to case; hmnotes.log has no date and is skipped. Two-digit
  // years 26, 03 and 99 order as 2026, 2003 and 1999, newest first, and an empty file shows as 1K.
  hmtest::WriteFile(dir / "hm031205.log", std::string(2047, 'x'));
  hmtest::WriteFile(dir / "HM991231.LOG", "");
  hmtest::WriteFile(dir / "hmnotes.log", "");
  hmtest::WriteFile(dir / "hm261215.log", "x\r\n");
  hmtest::WriteFile(dir / "hm261214.log", std::string(1536000, 'y'));
  hmtest::WriteFile(dir / "tw261215.log", "");
  LogDays days;
  ASSERT_EQ(days.List(dir.path(), LogSource::Product, {2026, 12, 15}), tw::DayListing::Listed);
  ASSERT_EQ(days.entries().size(), 4u);
  EXPECT_EQ(days.entries()[0].label, "Today (1K)");
  EXPECT_EQ(days.entries()[1].label, "Yesterday (1M)");
  EXPECT_EQ(days.entries()[2].label, "12/05/03 (2K)");
  EXPECT_EQ(days.entries()[3].label, "12/31/99 (1K)");
  EXPECT_EQ(days.entries()[3].fileName, "HM991231.LOG");  // opened by the name found
  EXPECT_EQ(days.IndexOf({2003, 12, 5}), 2);
  EXPECT_EQ(days.IndexOf({2003, 12, 6}), -1);
  EXPECT_EQ(days.Problem(), "");
  // UpdateSize changes an entry's size and rebuilds its label.
  days.UpdateSize(0, 2047);
  EXPECT_EQ(days.entries()[0].label, "Today (2K)");

  // The local folder lists only tw files, so the hm files above are ignored.
  ASSERT_EQ(days.List(dir.path(), LogSource::LocalFolder, {2026, 12, 15}), tw::DayListing::Listed);
  ASSERT_EQ(days.entries().size(), 1u);
  EXPECT_EQ(days.entries()[0].fileName, "tw261215.log");
}

TEST(LogDays, FoldersWithoutLogs) {
  hmtest::TempDir dir;
  LogDays days;
  EXPECT_EQ(days.List(dir / "nothing", LogSource::Product, {2026, 12, 15}), tw::DayListing::FolderMissing);
  EXPECT_TRUE(days.entries().empty());
  // A missing folder and an existing folder with no logs give different problems; only the first
  // fails the listing.
  EXPECT_EQ(days.Problem(), "The log folder " + (dir / "nothing") + " does not exist");
  EXPECT_EQ(days.List(dir.path(), LogSource::Product, {2026, 12, 15}), tw::DayListing::Listed);
  EXPECT_EQ(days.Problem(), "No logs in " + dir.path());
}

TEST(LogDays, TitlesAndFolders) {
  // A product title names the product and ignores the folder. A local folder title joins the
  // folder and the label with a slash.
  EXPECT_EQ(LogTitle(LogSource::Product, "/x", "Today (1K)"), "Hollowmere Pro Today (1K)");
  EXPECT_EQ(LogTitle(LogSource::LocalFolder, "/logs", "Today (1K)"), "/logs/Today (1K)");
  EXPECT_STREQ(PrefixOf(LogSource::Product), "hm");
  EXPECT_STREQ(PrefixOf(LogSource::LocalFolder), "tw");
  SettingsRoots roots;
  EXPECT_EQ(ProductLogFolder(false), roots.userRoot() + "/Hollowmere Pro/log");
  EXPECT_EQ(ProductLogFolder(true), roots.common + "/Hollowmere Pro/log");
}

TEST(LogDays, EntriesGivenWhole) {
  hmtest::TempDir dir;
  LogDays days;
  EXPECT_EQ(days.List(dir / "nothing", LogSource::Product, {2026, 12, 15}), tw::DayListing::FolderMissing);
  // Assign replaces the entries whole, even after a failed listing. Labels are kept as given, with
  // no size added, and an empty list clears them.
  days.Assign({{{2026, 12, 15}, "tw261215.log", 0, "Today"}, {{2026, 12, 14}, "tw261214.log", 0, "Yesterday"}});
  ASSERT_EQ(days.entries().size(), 2u);
  EXPECT_EQ(days.IndexOf({2026, 12, 14}), 1);
  EXPECT_EQ(days.entries()[0].label, "Today");  // no size
  days.Assign({});
  EXPECT_TRUE(days.entries().empty());
}
