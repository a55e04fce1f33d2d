// SpoolNumbers: the set a session keeps of the spool files it made.
#include <gtest/gtest.h>

#include <vector>

#include "spoolnumbers.h"

namespace {

TEST(SpoolNumbers, HoldsEachNumberOnceAndGivesThemInOrder) {
  SpoolNumbers set;
  EXPECT_TRUE(set.empty());
  EXPECT_TRUE(set.Items().empty());
  set.Erase(5);  // nothing held yet
  // The edges of the words and of the number space, one twice.
  for (uint32_t n : {0xFFFFFu, 64u, 0u, 63u, 65u, 64u, 0x12345u}) set.Insert(n);
  EXPECT_EQ(set.size(), 6u);
  EXPECT_EQ(set.Items(), (std::vector<uint32_t>{0, 63, 64, 65, 0x12345, 0xFFFFF}));
  EXPECT_TRUE(set.Contains(0x12345));
  EXPECT_FALSE(set.Contains(0x12346));
  set.Erase(64);
  set.Erase(64);
  set.Erase(66);  // never held
  EXPECT_EQ(set.size(), 5u);
  EXPECT_EQ(set.Items(), (std::vector<uint32_t>{0, 63, 65, 0x12345, 0xFFFFF}));
  // A number past 20 bits is the spool name it is printed as.
  set.Insert(0x100001u);
  EXPECT_TRUE(set.Contains(1));
  set.Clear();
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.Contains(0));
}

}  // namespace
