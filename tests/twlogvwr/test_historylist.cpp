// HistoryList: newest first, moved to the top when used again (any case),
// at most 20.
#include <gtest/gtest.h>

#include "historylist.h"

TEST(HistoryList, Table) {
  HistoryList h;
  h.Add("one");
  h.Add("two");
  h.Add("");
  EXPECT_EQ(h.items(), (std::vector<std::string>{"two", "one"}));
  h.Add("ONE");  // moves to the top, as typed now
  EXPECT_EQ(h.items(), (std::vector<std::string>{"ONE", "two"}));
  for (int i = 0; i < 18; ++i) h.Add("t" + std::to_string(i));
  EXPECT_EQ(h.items().size(), 20u);
  EXPECT_EQ(h.items().back(), "two");
  h.Add("21st");  // pushes the oldest out
  EXPECT_EQ(h.items().size(), 20u);
  EXPECT_EQ(h.items().front(), "21st");
  EXPECT_EQ(h.items().back(), "ONE");
  h.Add("T5");  // present: moved, nothing pushed out
  EXPECT_EQ(h.items().size(), 20u);
  EXPECT_EQ(h.items().front(), "T5");
  EXPECT_EQ(h.items().back(), "ONE");
  EXPECT_EQ(HistoryList(std::vector<std::string>(25, "x")).items().size(), 20u);
}
