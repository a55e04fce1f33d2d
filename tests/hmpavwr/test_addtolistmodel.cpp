// The add-to-lists dialog as data: values with wildcard characters
// escaped, the lists offered, the OK rule, and the line appended through
// the list editor's locked save.
#include "addtolistmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "dataroots.h"
#include "rulesfolder.h"
#include "settings_roots.h"
#include "smalldisk.h"
#include "testsupport.h"
#include "utilities.h"

using namespace avwr;

namespace {

class AddToList : public ::testing::Test {
 protected:
  void SetUp() override {
    rules = RulesFolder();
    std::filesystem::create_directories(rules);
    hmtest::WriteFile(rules + "/whitelist.lst", "*@good.example\n");
    hmtest::WriteFile(rules + "/blacklist.lst", "*@bad.example\r\nlast-without-end@x");
    hmtest::WriteFile(rules + "/shipped.sls", "one\r\ntwo\r\n");
    // Every field of the message carries wildcard characters, so the values the model offers show
    // the escaping.
    message.from = "Spam*King <king@x>";
    message.to = "_me?@example.org";
    message.subject = "[SALE] 50% off \\ now ^";
  }
  SettingsRoots roots;
  std::string rules;
  ListedMessage message;
};

}  // namespace

TEST(EscapeWildcards, EachValueMatchesOnlyItself) {
  struct Row {
    std::string text, escaped;
  };
  // The rows show which characters get a backslash: "*", "?", "[", "^" and "\" anywhere, but "!"
  // and "_" only as the first character. So "in!side_" stays as it is, and "]" is never escaped.
  // Each escaped pattern must match its own text, and "a\*b" must no longer match "aXb" as "a*b"
  // would.
  const std::vector<Row> rows = {
      {"plain@example.org", "plain@example.org"},
      {"a*b?c", "a\\*b\\?c"},
      {"[x]^\\", "\\[x]\\^\\\\"},
      {"!not", "\\!not"},
      {"_line", "\\_line"},
      {"in!side_", "in!side_"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(EscapeWildcards(row.text), row.escaped) << row.text;
    EXPECT_TRUE(tw::WildcardMatch(row.text, EscapeWildcards(row.text).c_str())) << row.text;
  }
  EXPECT_FALSE(tw::WildcardMatch("aXb", EscapeWildcards("a*b").c_str()));
}

TEST_F(AddToList, OffersTheEscapedValuesAndTheLists) {
  AddToListModel model(message);
  EXPECT_EQ(model.values(),
            (std::vector<std::string>{"Spam\\*King <king@x>", "\\_me\\?@example.org", "\\[SALE] 50% off \\\\ now \\^"}));
  // The lists are the folder's .lst and .sls files without extensions, here in alphabetical order,
  // so index 0 is blacklist, 1 is shipped and 2 is whitelist; the later tests pick lists by these
  // indexes.
  EXPECT_EQ(model.lists(), (std::vector<std::string>{"blacklist", "shipped", "whitelist"}));
}

// OkEnabled takes the typed text and the chosen list index, where -1 means no list; blanks around
// the text do not matter, so " x " still enables OK.
TEST(AddToListOk, EnabledOnlyWithTextAndAList) {
  EXPECT_FALSE(AddToListModel::OkEnabled("", -1));
  EXPECT_FALSE(AddToListModel::OkEnabled("", 0));       // a list, no text
  EXPECT_FALSE(AddToListModel::OkEnabled("  \t ", 0));  // blanks only
  EXPECT_FALSE(AddToListModel::OkEnabled("x", -1));     // text, no list
  EXPECT_TRUE(AddToListModel::OkEnabled(" x ", 0));
}

// The text is trimmed, the unended last line first gets its line end, and the new line takes the
// file's own CR LF or LF ending; a duplicate is not refused.
TEST_F(AddToList, AppendsOneLineAfterALastLineWithoutItsEnd) {
  AddToListModel model(message);
  ASSERT_TRUE(model.Add("  added@x  ", 0));  // blacklist, CR LF lines
  EXPECT_EQ(hmtest::ReadFile(rules + "/blacklist.lst"), "*@bad.example\r\nlast-without-end@x\r\nadded@x\r\n");
  // The same line again is added again.
  ASSERT_TRUE(model.Add("added@x", 0));
  EXPECT_EQ(hmtest::ReadFile(rules + "/blacklist.lst"),
            "*@bad.example\r\nlast-without-end@x\r\nadded@x\r\nadded@x\r\n");
  ASSERT_TRUE(model.Add(model.values()[0], 2));  // whitelist, LF lines
  EXPECT_EQ(hmtest::ReadFile(rules + "/whitelist.lst"), "*@good.example\nSpam\\*King <king@x>\n");
}

TEST_F(AddToList, AShippedListGetsTheUsersCopyWithTheShippedLines) {
  AddToListModel model(message);
  // Index 1 is the shipped list: the user's shipped.lst is created holding the shipped lines
  // first, then the new one.
  ASSERT_TRUE(model.Add("three", 1));
  EXPECT_EQ(hmtest::ReadFile(rules + "/shipped.lst"), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(AddToList, NothingIsWrittenWithoutTextOrList) {
  AddToListModel model(message);
  // Blank text, no list, and an index past the three lists all return false, and the blacklist
  // keeps its bytes, including the missing last line end.
  EXPECT_FALSE(model.Add("   ", 0));
  EXPECT_FALSE(model.Add("x", -1));
  EXPECT_FALSE(model.Add("x", 7));
  EXPECT_EQ(hmtest::ReadFile(rules + "/blacklist.lst"), "*@bad.example\r\nlast-without-end@x");
}

// A list that cannot be written says why.
TEST(AddToListFailure, AFullDiskIsTold) {
  HM_REQUIRE(avwrtest::SmallDisk::CanMount(), "root, to mount a small tmpfs");
  SettingsRoots roots;
  const std::string rules = RulesFolder();
  // The tmpfs holds 16 KiB: the filler's up to eight 4096-byte blocks (32 KiB) ask for more than
  // that, and the loop stops once the stream fails, leaving no room for the new line.
  avwrtest::SmallDisk disk(rules, 16 * 1024);
  ASSERT_TRUE(disk.mounted());
  hmtest::WriteFile(rules + "/blacklist.lst", "*@bad.example\r\n");
  {
    // The rest of the disk taken.
    std::ofstream filler(rules + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 8 && filler; ++i) filler.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  ListedMessage message;
  message.from = "a@x";
  AddToListModel model(message);
  // The list index is looked up by name rather than assumed to be 0.
  const auto at = std::find(model.lists().begin(), model.lists().end(), "blacklist");
  ASSERT_NE(at, model.lists().end());
  EXPECT_FALSE(model.Add("new@x", static_cast<int>(at - model.lists().begin())));
  // The failure text names the cause, and the list file keeps its earlier bytes.
  EXPECT_EQ(model.failure(), "disk full");
  EXPECT_EQ(hmtest::ReadFile(rules + "/blacklist.lst"), "*@bad.example\r\n");
}
