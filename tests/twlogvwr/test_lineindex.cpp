// LineIndex: offsets across block borders, gaps beyond 32 bits, the line
// holding an offset, and what a line costs.
#include <gtest/gtest.h>

#include "lineindex.h"

TEST(LineIndex, OffsetsAcrossBlocks) {
  LineIndex index;
  const size_t lines = 3 * LineIndex::kBlockLines + 7;
  for (size_t i = 0; i < lines; ++i) index.Add(i * 100);
  ASSERT_EQ(index.size(), lines);
  for (size_t i : {size_t{0}, LineIndex::kBlockLines - 1, LineIndex::kBlockLines, lines - 1}) {
    EXPECT_EQ(index[i], i * 100) << i;
    EXPECT_EQ(index.LineAt(i * 100), i);
    EXPECT_EQ(index.LineAt(i * 100 + 99), i);
  }
  // 4 bytes a line, the last block allocated whole.
  EXPECT_LE(index.MemoryBytes(), (lines + LineIndex::kBlockLines) * 4 + 1024);
  index.Clear();
  EXPECT_EQ(index.size(), 0u);
}

TEST(LineIndex, GapsBeyond32Bits) {
  LineIndex index;
  const uint64_t big = uint64_t{5} << 32;
  index.Add(0);
  index.Add(10);
  index.Add(big);  // a line of 20 GiB
  index.Add(big + 1);
  index.Add(2 * big);
  EXPECT_EQ(index[0], 0u);
  EXPECT_EQ(index[1], 10u);
  EXPECT_EQ(index[2], big);
  EXPECT_EQ(index[3], big + 1);
  EXPECT_EQ(index[4], 2 * big);
  EXPECT_EQ(index.LineAt(big - 1), 1u);
  EXPECT_EQ(index.LineAt(big + 5), 3u);
  EXPECT_EQ(index.LineAt(2 * big + 5), 4u);
}
