// The area tree as data: the root, the pending queue, the areas the filter
// registers (the group "Hollowmere Pro", its rating bands and their day
// files labelled with their dates), nested and odd entries.
#include "areatree.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>

#include "archivelocation.h"
#include "settings_roots.h"
#include "storedmessages.h"
#include "testsupport.h"

using namespace avwr;

namespace fs = std::filesystem;

namespace {

// Returns the first child with exactly this label, or nullptr when none matches, so a test can
// ASSERT on the result before using it.
const AreaNode* Child(const AreaNode& node, const std::string& label) {
  for (const auto& c : node.children)
    if (c->label == label) return c.get();
  return nullptr;
}

// Gives the labels of the direct children only, in the tree's own order, so comparisons also check
// ordering.
std::vector<std::string> Labels(const AreaNode& node) {
  std::vector<std::string> out;
  for (const auto& c : node.children) out.push_back(c->label);
  return out;
}

class Areas : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "C" time locale keeps month names English, as in "1 January 2003".
    std::setlocale(LC_TIME, "C");
    for (int band = 1; band <= 5; ++band) {
      const std::string folder = dir / ("rating" + std::to_string(band));
      fs::create_directories(folder);
      // Registers five bands, rating1 to rating5, each under the group key with the number 11 -
      // band. Band 3 gets 8, the image its node and its day files show later.
      ASSERT_TRUE(RegisterArchiveLocation(regUser, ("/Locations/Hollowmere Pro/Rating Band " + std::to_string(band)).c_str(),
                                          ("Rating Band " + std::to_string(band)).c_str(), folder.c_str(), 11 - band));
    }
    // The group's label comes from this DisplayName setting.
    ASSERT_TRUE(hmtest::StoreUserSetting("twmsgvwr", "/Locations/Hollowmere Pro", "DisplayName", "Hollowmere Pro"));
  }
  SettingsRoots roots;
  hmtest::TempDir dir;
};

}  // namespace

TEST(AreaLabels, DatesFromDayFileNames) {
  std::setlocale(LC_TIME, "C");
  struct Row {
    std::string name;
    std::string label;  // empty: the name does not give a date
  };
  // Two-digit years split at 50: "49" gives 2049, "50" gives 1950 and "99" gives 1999. A name too
  // short for the format, a name without its literal text, and a month of 13 give no date and so
  // no label.
  const std::vector<Row> rows = {
      {"jq030101.txt", "1 January 2003"}, {"jq491231.txt", "31 December 2049"}, {"jq500101.txt", "1 January 1950"},
      {"jq991130.txt", "30 November 1999"}, {"jq0301.txt", ""},           {"notes.txt", ""},
      {"jq031301.txt", ""},  // no 13th month
  };
  for (const Row& row : rows) {
    int y = 0, m = 0, d = 0;
    bool dated = ParseAreaDate(row.name, "jq%02d%02d%02d", y, m, d);
    EXPECT_EQ(dated, !row.label.empty()) << row.name;
    if (dated) {
      EXPECT_EQ(LongDateLabel(y, m, d), row.label) << row.name;
    }
  }
  int y = 0, m = 0, d = 0;
  // A format is a setting: anything but literal text and "%d" numbers is
  // not used.
  EXPECT_FALSE(ParseAreaDate("jq030101.txt", "jq%s%02d%02d", y, m, d));
  EXPECT_FALSE(ParseAreaDate("jq030101.txt", "jq%02d%02d", y, m, d));
  // A width too long for a number is refused, however many digits it has.
  EXPECT_FALSE(ParseAreaDate("jq030101.txt", "jq%" + std::string(40, '6') + "d%02d%02d", y, m, d));
}

TEST_F(Areas, TheRootThePendingQueueAndTheBandsWithTheirDays) {
  hmtest::WriteFile(dir / "rating3/jq030101.txt", avwrtest::Stored("a@x", "one"));
  // The upper-case "JQ500101.TXT" still counts as a day file. "jqnotes.txt" fits the pattern
  // without giving a date, and "other.txt" does not fit and is left out.
  hmtest::WriteFile(dir / "rating3/JQ500101.TXT", avwrtest::Stored("a@x", "one"));
  hmtest::WriteFile(dir / "rating3/jq490101.txt", avwrtest::Stored("a@x", "one"));
  hmtest::WriteFile(dir / "rating3/jqnotes.txt", avwrtest::Stored("a@x", "one"));
  hmtest::WriteFile(dir / "rating3/other.txt", avwrtest::Stored("a@x", "one"));
  // With a root folder passed, the pending queue is the root's first child, ahead of the
  // registered group. With "" as the folder, as in the tests below, no pending queue appears.
  auto root = LoadAreaTree(regUser, dir / "root");
  EXPECT_EQ(root->label, "File Source");
  EXPECT_EQ(root->image, kRootImage);
  ASSERT_TRUE(root->source);
  EXPECT_FALSE(root->source->CanReceive());
  ASSERT_EQ(Labels(*root), (std::vector<std::string>{"Hollowmere Pro Pending Queue", "Hollowmere Pro"}));
  const AreaNode* pending = root->children[0].get();
  EXPECT_EQ(pending->image, kPendingImage);
  EXPECT_TRUE(pending->source->CanReceive());

  const AreaNode* group = Child(*root, "Hollowmere Pro");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->kind, AreaKind::Group);
  EXPECT_EQ(Labels(*group), (std::vector<std::string>{"Rating Band 1", "Rating Band 2", "Rating Band 3",
                                                      "Rating Band 4", "Rating Band 5"}));
  const AreaNode* band = Child(*group, "Rating Band 3");
  ASSERT_TRUE(band);
  EXPECT_EQ(band->image, 8);
  // Dated day files come first, in date order (1950, 2003, 2049), and the undated file follows
  // under its own file name.
  EXPECT_EQ(Labels(*band),
            (std::vector<std::string>{"1 January 1950", "1 January 2003", "1 January 2049", "jqnotes.txt"}));
  EXPECT_EQ(band->children[1]->image, 8);
  EXPECT_EQ(band->children[1]->kind, AreaKind::DayFile);
  // children[1] is the 2003 day file, holding the single message written to it. The band's own
  // source, opened next, lists the messages of all four day files.
  band->children[1]->source->Open();
  EXPECT_EQ(band->children[1]->source->Count(), 1);
  // The band lists all its day files' messages together.
  band->source->Open();
  EXPECT_EQ(band->source->Count(), 4);
}

TEST_F(Areas, NestedOddAndUnsafeEntries) {
  // Inner has a Type but no DisplayName, Rootless has type 2 but no Data folder, and Strange has
  // type 9.
  ASSERT_TRUE(hmtest::StoreUserSetting("twmsgvwr", "/Locations/Extra/Inner", "Type", 0));
  ASSERT_TRUE(hmtest::StoreUserSetting("twmsgvwr", "/Locations/Extra", "DisplayName", "Extra areas"));
  ASSERT_TRUE(hmtest::StoreUserSetting("twmsgvwr", "/Locations/Rootless", "Type", 2));  // no folder
  ASSERT_TRUE(hmtest::StoreUserSetting("twmsgvwr", "/Locations/Strange", "Type", 9));
  auto root = LoadAreaTree(regUser, "");
  // Keys without a DisplayName show their key name in capitals, and with "" as the root folder
  // there is no pending queue.
  EXPECT_EQ(Labels(*root), (std::vector<std::string>{"Extra areas", "Hollowmere Pro", "ROOTLESS", "STRANGE"}));
  const AreaNode* extra = Child(*root, "Extra areas");
  ASSERT_TRUE(extra);
  EXPECT_EQ(Labels(*extra), (std::vector<std::string>{"INNER"}));  // a key without a name shows its own
  // An empty folder is never the file-system root: no messages.
  EXPECT_FALSE(Child(*root, "ROOTLESS")->source);
  // A type 9 entry gets no source either.
  EXPECT_FALSE(Child(*root, "STRANGE")->source);
}

TEST_F(Areas, FolderTreesSkipLinkedFolders) {
  const std::string top = dir / "tree";
  fs::create_directories(top + "/a/b");
  // "a/loop" links back to the top folder, so following linked folders would never end; the tree
  // must stop at the real folders a and b.
  fs::create_directory_symlink(top, top + "/a/loop");
  ASSERT_TRUE(hmtest::StoreUserSetting("twmsgvwr", "/Locations/Tree", "Type", 3));
  ASSERT_TRUE(hmtest::StoreUserSetting("twmsgvwr", "/Locations/Tree", "Data", top));
  ASSERT_TRUE(hmtest::StoreUserSetting("twmsgvwr", "/Locations/Tree", "File", "*.msg"));
  auto root = LoadAreaTree(regUser, "");
  const AreaNode* tree = Child(*root, "TREE");
  ASSERT_TRUE(tree);
  // A type 3 entry with a Data folder becomes a folder tree, and its children are labelled with
  // the folder names as they are, not in capitals.
  ASSERT_EQ(Labels(*tree), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Labels(*tree->children[0]), (std::vector<std::string>{"b"}));
}
