// The image stream table: ids, the 256-slot limit, bounded memory
// reads, little-endian numbers, seeks and the failed-stream id of files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "imagestream.h"
#include "testsupport.h"

namespace {

// Fills every slot with a one-byte memory stream, all sharing the same local byte, so that the two
// opens after the loop have no free slot and must return 0, the value meaning "no id".
TEST(ImageStream, The257thStreamGetsNoId) {
  const uint8_t byte = 0;
  std::vector<int> ids;
  for (int i = 0; i < tw::kImageStreamSlots; ++i) {
    int id = tw::OpenMemoryStream(&byte, 1);
    ASSERT_NE(id, 0) << i;
    ids.push_back(id);
  }
  EXPECT_EQ(tw::OpenMemoryStream(&byte, 1), 0);
  // File streams take their slots from the same table as memory streams, so a file stream is
  // refused here as well, even though descriptor 0 is never read.
  EXPECT_EQ(tw::OpenFileStream(0), 0);
  // Ids are slot numbers plus one.
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), 256);
  tw::CloseImageStream(ids[7]);
  // Closing the id in slot 7 frees that slot, and the next open hands the same id back instead of
  // failing.
  EXPECT_EQ(tw::OpenMemoryStream(&byte, 1), ids[7]);
  for (int id : ids) tw::CloseImageStream(id);
}

TEST(ImageStream, MemoryReadsStopAtTheEndOfTheBlock) {
  const uint8_t data[] = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA};
  tw::ImageStream s(tw::OpenMemoryStream(data, sizeof data));
  ASSERT_TRUE(s);
  uint16_t a = 0;
  uint32_t b = 0;
  uint8_t c = 0, d = 0;
  // Numbers are little-endian: bytes 0x34, 0x12 give 0x1234, and the next four bytes 0x78, 0x56,
  // 0x34, 0x12 give 0x12345678, which leaves 1 of the 7 bytes.
  EXPECT_TRUE(tw::ReadStreamU16(s.id(), a));
  EXPECT_EQ(a, 0x1234);
  EXPECT_TRUE(tw::ReadStreamU32(s.id(), b));
  EXPECT_EQ(b, 0x12345678u);
  EXPECT_EQ(tw::ImageStreamRemaining(s.id()), 1u);
  uint8_t two[2];
  // A two-byte read with one byte left fails, and the byte read that follows still gets 0xAA, so
  // the failed read did not move the position.
  EXPECT_FALSE(tw::ReadStreamBlock(s.id(), two, 2));
  EXPECT_TRUE(tw::ReadStreamByte(s.id(), c));
  EXPECT_EQ(c, 0xAA);
  EXPECT_FALSE(tw::ReadStreamByte(s.id(), d));
  // Memory seeks count from the start, so offset 2 lands on 0x78.
  EXPECT_TRUE(tw::SeekStream(s.id(), 2));
  EXPECT_TRUE(tw::ReadStreamByte(s.id(), c));
  EXPECT_EQ(c, 0x78);
  // Offset 8 lies past the 7-byte block, and a negative offset is refused for a memory stream.
  EXPECT_FALSE(tw::SeekStream(s.id(), 8));
  EXPECT_FALSE(tw::SeekStream(s.id(), -1));
}

TEST(ImageStream, FileReadsSetAndClearTheFailedId) {
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "f", "abcdef");
  int fd = open((dir / "f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    tw::ImageStream s(tw::OpenFileStream(fd));
    ASSERT_TRUE(s);
    char buf[8];
    // On a file stream, -2 seeks from the end of "abcdef" to "e", so a three-byte read falls one
    // byte short and marks the stream failed.
    EXPECT_TRUE(tw::SeekStream(s.id(), -2));  // from the end
    EXPECT_FALSE(tw::ReadStreamBlock(s.id(), buf, 3));
    EXPECT_TRUE(tw::ImageStreamFailed(s.id()));
    // Offset 1 leaves 5 of the 6 bytes, and the read of "bc" that succeeds then clears the failed
    // mark.
    EXPECT_TRUE(tw::SeekStream(s.id(), 1));
    EXPECT_EQ(tw::ImageStreamRemaining(s.id()), 5u);
    EXPECT_TRUE(tw::ReadStreamBlock(s.id(), buf, 2));
    EXPECT_EQ(std::string(buf, 2), "bc");
    EXPECT_FALSE(tw::ImageStreamFailed(s.id()));
  }
  close(fd);
}

TEST(ImageStream, UnknownIdsReadNothing) {
  uint8_t b;
  // Ids run from 1 to 256, so 0 and 257 name no slot, and 99 is expected to have no open stream at
  // this point.
  EXPECT_FALSE(tw::ReadStreamByte(0, b));
  EXPECT_FALSE(tw::ReadStreamByte(257, b));
  EXPECT_FALSE(tw::ReadStreamByte(99, b));
  EXPECT_FALSE(tw::SeekStream(99, 0));
  EXPECT_EQ(tw::OpenMemoryStream(nullptr, 0), 0);
}

}  // namespace
