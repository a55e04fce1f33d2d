// The message list as data: the sort orders, the column clicks, and a
// refresh that follows the source and keeps the selected messages
// selected.
#include "messagelistmodel.h"

#include <gtest/gtest.h>

#include "archivefilemessagesource.h"
#include "storedmessages.h"
#include "testsupport.h"

using namespace avwr;

using avwrtest::Stored;

namespace {

class ListModel : public ::testing::Test {
 protected:
  void SetUp() override {
    hmtest::WriteFile(path, Stored("b@x", "beta", "1", "Wed, 01 Jan 2003 10:00:00 +0000", "z@x") +
                                Stored("a@x", "Gamma", "2", "Thu, 02 Jan 2003 10:00:00 +0000", "y@x") +
                                Stored("c@x", "alpha", "3", "Tue, 31 Dec 2002 10:00:00 +0000", "x@x") +
                                "From: nobody\r\nSubject: headers never end\r\n.\r\n");
  }
  std::vector<std::string> Column(ListColumn c) {
    std::vector<std::string> out;
    for (size_t r = 0; r < model.rows(); ++r) out.push_back(model.Text(r, c));
    return out;
  }
  hmtest::TempDir dir;
  std::string path = dir / "jq030101.txt";
  ArchiveFileMessageSource source{path};
  MessageListModel model;
};

}  // namespace

TEST_F(ListModel, SortOrders) {
  struct Row {
    int order;
    std::vector<std::string> from;
  };
  // Texts compare byte by byte (case matters: "Gamma" before "alpha").
  const std::vector<Row> rows = {
      {0, {"a@x", "b@x", "c@x"}}, {1, {"c@x", "a@x", "b@x"}}, {2, {"a@x", "c@x", "b@x"}},
      {3, {"c@x", "b@x", "a@x"}}, {4, {"c@x", "b@x", "a@x"}}, {5, {"b@x", "a@x", "c@x"}},
      {6, {"b@x", "c@x", "a@x"}}, {7, {"a@x", "b@x", "c@x"}}, {8, {"b@x", "a@x", "c@x"}},
      {-1, {"b@x", "a@x", "c@x"}},
  };
  for (const Row& row : rows) {
    model.SetSortOrder(row.order);
    ASSERT_TRUE(model.Refresh(&source));
    EXPECT_EQ(Column(ListColumn::From), row.from) << "order " << row.order;
  }
}

TEST(SortClicks, TheDateColumnTwiceFromTheDefaultAndBack) {
  int order = kDefaultSortOrder;
  order = SortOrderAfterClick(order, 3);
  EXPECT_EQ(order, 7);
  order = SortOrderAfterClick(order, 3);
  EXPECT_EQ(order, 3);
  EXPECT_EQ(SortOrderAfterClick(3, 0), 0);
  EXPECT_EQ(SortOrderAfterClick(6, 2), 2);
  EXPECT_EQ(SortOrderAfterClick(6, 1), 1);
  EXPECT_EQ(SortOrderAfterClick(99, 1), 1);
}

TEST_F(ListModel, AMessageWhoseHeadersNeverEndIsNotListed) {
  ASSERT_TRUE(model.Refresh(&source));
  EXPECT_EQ(model.rows(), 3u);
  EXPECT_EQ(source.Count(), 4);
}

TEST_F(ListModel, RefreshKeepsTheSelectedMessagesSelected) {
  ASSERT_TRUE(model.Refresh(&source));  // by date: c, b, a
  model.Select(1, true);                // b@x
  model.ColumnClick(0);                 // by From: a, b, c; the selection goes with b
  EXPECT_TRUE(model.IsSelected(1));
  EXPECT_EQ(model.Text(1, ListColumn::From), "b@x");
  // A message added before it: b@x stays selected where it is now.
  const std::string bytes = hmtest::ReadFile(path);
  hmtest::WriteFile(path, Stored("0@x", "first") + bytes);
  EXPECT_TRUE(model.CheckForChanges());
  ASSERT_EQ(model.rows(), 4u);
  std::vector<ListedMessage> sel = model.SelectedMessages();
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_EQ(sel[0].from, "b@x");
  EXPECT_FALSE(model.CheckForChanges());
  // Another source starts without a selection.
  ArchiveFileMessageSource other(path);
  model.Refresh(&other);
  EXPECT_EQ(model.SelectedCount(), 0u);
}

TEST_F(ListModel, CellTexts) {
  model.SetSortOrder(0);
  ASSERT_TRUE(model.Refresh(&source));
  EXPECT_EQ(model.Text(0, ListColumn::To), "y@x");
  EXPECT_EQ(model.Text(0, ListColumn::Subject), "Gamma");
  EXPECT_EQ(model.Text(0, ListColumn::Date), ListDateText(1041501600));
  EXPECT_FALSE(model.Text(0, ListColumn::Date).empty());
  EXPECT_EQ(ListDateText(0), "");
}
