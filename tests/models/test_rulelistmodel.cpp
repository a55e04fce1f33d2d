// The Rules page's model without a display: the order merged from
// "RuleOrder" and the files, the marks and ratings from the settings, the
// rating steps and their repeat, New and Copy names, Rename (with the
// settings following at once, also when the sheet is then cancelled),
// Delete, Move, and what OK writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appvalues.h"
#include "filterconfig.h"
#include "registry.h"
#include "rulefiles.h"
#include "rulelistmodel.h"
#include "settings_roots.h"
#include "testsupport.h"

namespace {

using hmtest::ReadFile;
using hmtest::WriteFile;

std::vector<std::string> Names(const RuleListModel& m) {
  std::vector<std::string> names;
  for (const RuleItem& item : m.items()) names.push_back(item.name);
  return names;
}

class RuleListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SettingsCollection = regUser;
    ASSERT_EQ(mkdir(rules.c_str(), 0700), 0);
  }
  void SetList(const char* name, const std::vector<std::string>& list) {
    CRegistry key;
    ASSERT_TRUE(key.CreateKey(regUser, "hmpro", "/", true));
    ASSERT_TRUE(key.SetValue(name, list));
    ASSERT_TRUE(key.CloseKey());
  }
  std::vector<std::string> GetList(const char* name) {
    std::vector<std::string> list;
    CRegistry key;
    if (key.OpenKey(regUser, "hmpro", "/", false)) {
      key.QueryValue(name, list);
      key.CloseKey();
    }
    return list;
  }
  void SetPriority(const std::string& valueName, unsigned value) {
    CRegistry key;
    ASSERT_TRUE(key.CreateKey(regUser, "hmpro", "/priority", true));
    ASSERT_TRUE(key.SetValue(valueName.c_str(), value));
    ASSERT_TRUE(key.CloseKey());
  }
  bool GetPriority(const std::string& valueName, unsigned& value) {
    CRegistry key;
    if (!key.OpenKey(regUser, "hmpro", "/PRIORITY", false)) return false;
    bool ok = key.QueryValue(valueName.c_str(), value);
    key.CloseKey();
    return ok;
  }
  RuleListModel Loaded() {
    RuleListModel m(rules);
    m.Load();
    return m;
  }

  SettingsRoots roots;
  std::string rules = roots.dir / "rules";
};

TEST_F(RuleListTest, OrderMergesRuleOrderWithTheFiles) {
  struct Case {
    const char* what;
    std::vector<std::string> order;
    std::vector<std::string> expected;
  };
  WriteFile(rules + "/system.jqr", "#rule \"A\" 10\r\n#endrule\r\n#rule \"B\"\r\n#endrule\r\n");
  WriteFile(rules + "/user.jqr", "#rule \"C\" 30\n#endrule\n");
  const Case cases[] = {
      {"no order: file order", {}, {"A", "B", "C"}},
      {"C, A and a rule that is gone", {"C", "A", "Gone"}, {"C", "A", "B"}},
      {"case of the order's names does not matter", {"c", "b"}, {"C", "B", "A"}},
      {"only gone names", {"X", "Y"}, {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    SetList("RuleOrder", c.order);
    EXPECT_EQ(Names(Loaded()), c.expected) << c.what;
  }
}

TEST_F(RuleListTest, MarksAndRatingsComeFromTheSettingsOverTheFiles) {
  WriteFile(rules + "/system.jqr",
            "#rule \"A\" 10\r\n#endrule\r\n#rule \"B\" 999\r\n#endrule\r\n#rule \"a/b\" 20\r\n#endrule\r\n");
  WriteFile(rules + "/user.jqr", "#rule \"U\"\n#endrule\n");
  SetList("DisabledRules", {"B", "u"});  // exact comparison: "u" is not U
  SetPriority("a%2fb", 3);
  RuleListModel m = Loaded();
  ASSERT_EQ(m.items().size(), 4u);
  const auto& it = m.items();
  EXPECT_EQ(it[0].RatingText(), "1.0");
  EXPECT_EQ(it[0].Icon(), 0);
  EXPECT_EQ(it[1].RatingText(), "5.0");  // weight outside 0-100
  EXPECT_EQ(it[1].Icon(), 1);
  EXPECT_EQ(it[2].name, "a/b");
  EXPECT_EQ(it[2].RatingText(), "0.3");
  EXPECT_EQ(it[3].Icon(), 2);
  m.ToggleEnabled(3);
  EXPECT_EQ(m.items()[3].Icon(), 3);
  EXPECT_TRUE(m.modified());
}

TEST_F(RuleListTest, OkWritesOrderDisabledAndEveryRating) {
  WriteFile(rules + "/system.jqr", "#rule \"A\" 10\r\n#endrule\r\n#rule \"a/b\"\r\n#endrule\r\n");
  SetPriority("Gone", 7);
  RuleListModel m = Loaded();
  m.ToggleEnabled(1);
  m.StepRating(1, -47);  // 5.0 -> 0.3
  ASSERT_TRUE(m.Move(1, 0));
  ASSERT_TRUE(m.Save());
  EXPECT_EQ(GetList("RuleOrder"), (std::vector<std::string>{"a/b", "A"}));
  EXPECT_EQ(GetList("DisabledRules"), (std::vector<std::string>{"a/b"}));
  unsigned v = 0;
  EXPECT_TRUE(GetPriority("a%2fb", v));
  EXPECT_EQ(v, 3u);
  EXPECT_TRUE(GetPriority("A", v));
  EXPECT_EQ(v, 10u);
  EXPECT_FALSE(GetPriority("Gone", v));  // everything below "/priority" is rewritten
  // The filter's own reading finds the same weight under the escaped name.
  RuleWeights.clear();
  ApplyPriorityWeights(regUser);
  EXPECT_EQ(RuleWeights["A/B"], 3u);
}

TEST_F(RuleListTest, RatingStepsStayInsideZeroToTen) {
  struct Case {
    int start;
    int step;
    bool changes;
    const char* text;
  };
  const Case cases[] = {
      {20, +1, true, "2.1"}, {20, -1, true, "1.9"},  {100, +1, false, "10.0"},
      {0, -1, false, "0.0"}, {99, +1, true, "10.0"}, {1, -1, true, "0.0"},
  };
  WriteFile(rules + "/user.jqr", "#rule \"R\"\n#endrule\n");
  for (const Case& c : cases) {
    RuleListModel m = Loaded();
    m.ApplyEdit(0, c.start, true);
    EXPECT_EQ(m.StepRating(0, c.step), c.changes) << c.start;
    EXPECT_EQ(m.items()[0].RatingText(), c.text) << c.start;
  }
}

TEST(RatingRepeat, FirstAfter500ThenFrom150Down13ToTwenty) {
  RatingRepeat r;
  std::vector<int> delays = {r.Start()};
  for (int i = 0; i < 13; ++i) delays.push_back(r.Next());
  EXPECT_EQ(delays, (std::vector<int>{500, 150, 137, 124, 111, 98, 85, 72, 59, 46, 33, 20, 20, 20}));
  EXPECT_EQ(r.Start(), 500);  // a new press starts again
  EXPECT_EQ(r.Next(), 150);
}

TEST_F(RuleListTest, NewAndCopyNamesTakeTheSmallestFreeNumber) {
  WriteFile(rules + "/system.jqr", "#rule \"Spam\" 80\r\nIsSpam()\r\n#endrule\r\n");
  WriteFile(rules + "/user.jqr", "#rule \"<New user rule #2>\"\n#endrule\n");
  RuleListModel m = Loaded();
  int a = m.AddNew();
  ASSERT_GE(a, 0);
  EXPECT_EQ(m.items()[a].name, "<New user rule #1>");
  EXPECT_EQ(m.items()[a].RatingText(), "5.0");
  EXPECT_EQ(m.items()[a].Icon(), 2);
  EXPECT_EQ(m.items()[m.AddNew()].name, "<New user rule #3>");
  m.ToggleEnabled(0);
  int c1 = m.Copy(0);
  int c2 = m.Copy(0);
  ASSERT_GE(c2, 0);
  EXPECT_EQ(m.items()[c1].name, "Spam - Copy #1");
  EXPECT_EQ(m.items()[c2].name, "Spam - Copy #2");
  EXPECT_EQ(m.items()[c2].Icon(), 3);  // a user rule with the source's mark
  EXPECT_EQ(m.items()[c2].RatingText(), "8.0");
  std::string user = ReadFile(rules + "/user.jqr");
  EXPECT_NE(user.find("#rule \"<New user rule #1>\"\r\n\r\n#endrule\r\n"), std::string::npos);
  EXPECT_NE(user.find("#rule \"Spam - Copy #2\"\r\nIsSpam()\r\n#endrule\r\n"), std::string::npos);
  // Reloaded, the list holds the same names.
  EXPECT_EQ(Names(Loaded()), Names(m));
}

TEST_F(RuleListTest, RenameRefusesEmptyCollidingAndSystemNames) {
  WriteFile(rules + "/system.jqr", "#rule \"Sys\"\r\n#endrule\r\n");
  WriteFile(rules + "/user.jqr", "#rule \"Mine\" 40\r\nx\r\n#endrule\r\n#rule \"Other\"\r\n#endrule\r\n");
  const std::string before = ReadFile(rules + "/user.jqr");
  struct Case {
    int index;
    const char* name;
    RuleListModel::RenameResult result;
  };
  using R = RuleListModel::RenameResult;
  const Case cases[] = {
      {1, "   ", R::Empty}, {1, "other", R::Exists}, {1, " SYS ", R::Exists},
      {0, "New", R::NotUser}, {1, "Mine", R::Unchanged},
  };
  for (const Case& c : cases) {
    RuleListModel m = Loaded();
    EXPECT_EQ(m.Rename(c.index, c.name), c.result) << c.name;
    EXPECT_EQ(ReadFile(rules + "/user.jqr"), before) << c.name;
  }
  RuleListModel m = Loaded();
  m.Rename(1, "other");
  EXPECT_EQ(m.lastError(), "Rule of that name already exists");
}

// A rename is written at once, the stored order, mark and rating follow
// it at once, and a cancelled sheet (no Save) keeps them with the rule.
TEST_F(RuleListTest, RenameThenCancelKeepsPlaceMarkAndRating) {
  WriteFile(rules + "/user.jqr", "#rule \"One\"\r\n#endrule\r\n#rule \"Two/2\" 40\r\nx\r\n#endrule\r\n");
  SetList("RuleOrder", {"Two/2", "One"});
  SetList("DisabledRules", {"Two/2"});
  SetPriority("Two%2f2", 77);
  {
    RuleListModel m = Loaded();
    ASSERT_EQ(m.items()[0].name, "Two/2");
    EXPECT_EQ(m.Rename(0, "  Zwei/2 "), RuleListModel::RenameResult::Renamed);
    EXPECT_EQ(m.items()[0].name, "Zwei/2");
  }  // the sheet is cancelled: no Save
  EXPECT_EQ(ReadFile(rules + "/user.jqr"),
            "#rule \"One\"\r\n#endrule\r\n#rule \"Zwei%2f2\" 40\r\nx\r\n#endrule\r\n");
  RuleListModel m = Loaded();
  ASSERT_EQ(Names(m), (std::vector<std::string>{"Zwei/2", "One"}));
  EXPECT_TRUE(m.items()[0].disabled);
  EXPECT_EQ(m.items()[0].RatingText(), "7.7");
  unsigned v = 0;
  EXPECT_FALSE(GetPriority("Two%2f2", v));
}

// The rule code dialog's OK stores the rule's rating and mark with its
// text (a rating set there used to be lost when the sheet was cancelled,
// while the text stayed saved); other rules' unsaved changes stay unsaved.
TEST_F(RuleListTest, EditorOkThenCancelKeepsTheRulesRatingAndMark) {
  WriteFile(rules + "/user.jqr", "#rule \"One\" 30\r\n#endrule\r\n#rule \"Two/2\" 40\r\nx\r\n#endrule\r\n");
  SetList("DisabledRules", {"One", "Two/2"});
  {
    RuleListModel m = Loaded();
    ASSERT_EQ(Names(m), (std::vector<std::string>{"One", "Two/2"}));
    m.StepRating(0, 5);                 // a page change, not confirmed
    m.ApplyEdit(1, 77, true);           // the dialog's OK on Two/2
    EXPECT_TRUE(m.StoreEdit(1));
  }  // the sheet is cancelled: no Save
  RuleListModel m = Loaded();
  EXPECT_EQ(m.items()[1].RatingText(), "7.7");
  EXPECT_FALSE(m.items()[1].disabled);
  EXPECT_EQ(m.items()[0].RatingText(), "3.0");
  EXPECT_TRUE(m.items()[0].disabled);
  EXPECT_EQ(GetList("DisabledRules"), (std::vector<std::string>{"One"}));
  // Switched off in the dialog: the mark is stored too.
  m.ApplyEdit(1, 12, false);
  EXPECT_TRUE(m.StoreEdit(1));
  RuleListModel again = Loaded();
  EXPECT_TRUE(again.items()[1].disabled);
  EXPECT_EQ(again.items()[1].RatingText(), "1.2");
  EXPECT_EQ(GetList("DisabledRules"), (std::vector<std::string>{"One", "Two/2"}));
  unsigned v = 0;
  EXPECT_TRUE(GetPriority("Two%2f2", v));
  EXPECT_EQ(v, 12u);
  EXPECT_FALSE(GetPriority("One", v));
}

TEST_F(RuleListTest, DeleteTakesUserRulesOnly) {
  WriteFile(rules + "/system.jqr", "#rule \"Sys\"\r\n#endrule\r\n");
  WriteFile(rules + "/user.jqr", "keep\r\n#rule \"Mine\"\r\nx\r\n#endrule\r\nkeep too\r\n");
  RuleListModel m = Loaded();
  EXPECT_FALSE(m.Delete(0));
  EXPECT_TRUE(m.Delete(1));
  EXPECT_EQ(Names(m), (std::vector<std::string>{"Sys"}));
  EXPECT_EQ(ReadFile(rules + "/user.jqr"), "keep\r\nkeep too\r\n");
}

TEST_F(RuleListTest, AFailedWriteLeavesListAndFile) {
  WriteFile(rules + "/user.jqr", "#rule \"Mine\"\r\n#endrule\r\n");
  ASSERT_EQ(mkdir((rules + "/user.jqr_temp").c_str(), 0700), 0);
  RuleListModel m = Loaded();
  EXPECT_EQ(m.AddNew(), -1);
  EXPECT_EQ(m.Copy(0), -1);
  EXPECT_FALSE(m.Delete(0));
  EXPECT_EQ(m.Rename(0, "Yours"), RuleListModel::RenameResult::Failed);
  EXPECT_FALSE(m.lastError().empty());
  EXPECT_EQ(Names(m), (std::vector<std::string>{"Mine"}));
  EXPECT_EQ(ReadFile(rules + "/user.jqr"), "#rule \"Mine\"\r\n#endrule\r\n");
}

TEST_F(RuleListTest, MovePutsTheItemBeforeTheTarget) {
  WriteFile(rules + "/user.jqr", "#rule \"A\"\n#endrule\n#rule \"B\"\n#endrule\n#rule \"C\"\n#endrule\n");
  struct Case {
    int from, before;
    bool moves;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {2, 0, true, {"C", "A", "B"}},   // the last onto the first
      {1, 1, false, {"A", "B", "C"}},  // onto itself
      {0, 1, false, {"A", "B", "C"}},  // already before it
      {0, 2, true, {"B", "A", "C"}},
      {0, 3, false, {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    RuleListModel m = Loaded();
    EXPECT_EQ(m.Move(c.from, c.before), c.moves);
    EXPECT_EQ(Names(m), c.expected);
  }
}

// Damaged user files: a rule without "#endrule", a name without its
// closing quote, LF lines, a megabyte of text before the last rule, a
// byte-order mark.
TEST_F(RuleListTest, DamagedUserFilesLoseNoRule) {
  std::string big = "#rule \"Big\"\r\n";
  while (big.size() < (1u << 20)) big += std::string(1500, 'y') + "\r\n";
  const std::string files[] = {
      "#rule \"A\"\n#rule \"B\"\n#endrule\n#rule \"C\"\n",
      "#rule \"A\n#endrule\n#rule \"B\"\r\n#endrule\r\n#rule \"C\" 5\n#endrule",
      big + "#endrule\r\n#rule \"A\"\r\n#endrule\r\n#rule \"B\"\r\n#rule \"C\"\r\n#endrule\r\n",
      // Saved by an editor that starts UTF-8 files with a byte-order mark:
      // the page lost the first rule, which the filter still ran.
      "\xEF\xBB\xBF#rule \"A\" 70\r\n#endrule\r\n#rule \"B\"\r\n#endrule\r\n#rule \"C\"\r\n#endrule\r\n",
  };
  for (const std::string& text : files) {
    WriteFile(rules + "/user.jqr", text);
    std::vector<std::string> names = Names(Loaded());
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()), (std::vector<std::string>{"A", "B", "C"}));
  }
}

// The first rule of a file that begins with a byte-order mark keeps its
// disabled mark and rating on OK, and the filter and the page agree on it.
TEST_F(RuleListTest, ByteOrderMarkedUserFileKeepsTheFirstRulesSettings) {
  WriteFile(rules + "/user.jqr", "\xEF\xBB\xBF#rule \"First\"\r\nIsSpam()\r\n#endrule\r\n#rule \"Second\"\r\n#endrule\r\n");
  SetList("DisabledRules", {"First"});
  SetPriority("First", 83);
  RuleListModel m = Loaded();
  ASSERT_EQ(Names(m), (std::vector<std::string>{"First", "Second"}));
  EXPECT_TRUE(m.items()[0].disabled);
  EXPECT_EQ(m.items()[0].RatingText(), "8.3");
  ASSERT_TRUE(m.Save());
  EXPECT_EQ(GetList("DisabledRules"), (std::vector<std::string>{"First"}));
  unsigned v = 0;
  EXPECT_TRUE(GetPriority("First", v));
  EXPECT_EQ(v, 83u);
  RuleWeights.clear();
  ApplyPriorityWeights(regUser);
  EXPECT_EQ(RuleWeights["FIRST"], 83u);
}

// OK on a page of 300 rules while collections read "/priority": every
// read sees a whole set, all of one save's weights. With the set emptied
// and written value by value, 1,397 of 1,765 reads saw part of it.
TEST_F(RuleListTest, ReadersNeverSeeAHalfWrittenPrioritySet) {
  constexpr int kRules = 300;
  constexpr int kSaves = 40;
  std::string text;
  for (int i = 0; i < kRules; ++i) text += "#rule \"Rule " + std::to_string(i) + "\"\r\n#endrule\r\n";
  WriteFile(rules + "/user.jqr", text);
  RuleListModel m = Loaded();
  ASSERT_EQ(m.items().size(), size_t(kRules));
  ASSERT_TRUE(m.Save());  // every rule at 5.0

  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  // The filter's own reading, on one thread (RuleWeights is its map).
  std::thread filter([&] {
    while (!done) {
      RuleWeights.clear();
      ApplyPriorityWeights(regUser);
      std::set<unsigned> seen;
      for (const auto& [name, weight] : RuleWeights) seen.insert(weight);
      if (RuleWeights.size() != size_t(kRules) || seen.size() != 1) ++torn;
      ++reads;
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      while (!done) {
        CRegistry key;
        std::vector<std::pair<std::string, unsigned>> values;
        if (key.OpenKey(regUser, "hmpro", "/priority", false)) {
          key.QueryValues(values);
          key.CloseKey();
        }
        std::set<unsigned> seen;
        for (const auto& [name, weight] : values) seen.insert(weight);
        if (values.size() != size_t(kRules) || seen.size() != 1) ++torn;
        ++reads;
      }
    });
  for (int save = 0; save < kSaves; ++save) {
    const int step = save % 2 == 0 ? 20 : -20;  // 5.0 and 7.0 in turn
    for (int i = 0; i < kRules; ++i) ASSERT_TRUE(m.StepRating(i, step));
    ASSERT_TRUE(m.Save());
  }
  done = true;
  filter.join();
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
}

}  // namespace
