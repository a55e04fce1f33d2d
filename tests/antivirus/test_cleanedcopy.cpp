// Tests of the cleaned copy: written, read back and rewritten in memory,
// put in its file only when committed (private, never through a link),
// moved to its file when it outgrows the memory, and removed when
// discarded.
#include "cleanedcopy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace {

std::string ReadBack(FILE* f, off_t from, size_t n) {
  std::string out(n, '\0');
  if (fseeko(f, from, SEEK_SET) != 0) return "seek failed";
  out.resize(fread(out.data(), 1, n, f));
  return out;
}

TEST(CleanedCopy, MemoryUntilCommitted) {
  hmtest::TempDir dir;
  const std::string path = dir / "m.msg_vtmp";
  CleanedCopy copy(path);
  ASSERT_NE(copy.stream(), nullptr);
  fputs("header\r\nnotice\r\n", copy.stream());
  // Read back and written again in place, as a notice for the whole
  // message is moved below the message's header fields.
  EXPECT_EQ(ftello(copy.stream()), 16);
  EXPECT_EQ(ReadBack(copy.stream(), 8, 8), "notice\r\n");
  fseeko(copy.stream(), 8, SEEK_SET);
  fputs("kept\r\nnotice\r\n.\r\n", copy.stream());
  EXPECT_FALSE(copy.OnDisk());
  EXPECT_EQ(hmtest::ListDir(dir.path()), std::vector<std::string>{}) << "nothing on disk before the commit";
  bool createFailed = true;
  ASSERT_TRUE(copy.Commit(createFailed));
  EXPECT_FALSE(createFailed);
  EXPECT_EQ(hmtest::ReadFile(path), "header\r\nkept\r\nnotice\r\n.\r\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CleanedCopy, DiscardedLeavesNothing) {
  hmtest::TempDir dir;
  {
    CleanedCopy copy(dir / "a_vtmp");
    fputs("text\r\n", copy.stream());
    copy.Discard();
  }
  {
    CleanedCopy copy(dir / "b_vtmp");
    fputs("never committed\r\n", copy.stream());
  }
  EXPECT_EQ(hmtest::ListDir(dir.path()), std::vector<std::string>{});
}

TEST(CleanedCopy, ALargeCopyMovesToItsFile) {
  hmtest::TempDir dir;
  const std::string path = dir / "big_vtmp";
  std::string piece(1 << 20, 'x');
  piece.back() = '\n';
  {
    CleanedCopy copy(path);
    for (int i = 0; i < 17; ++i) fwrite(piece.data(), 1, piece.size(), copy.stream());
    fflush(copy.stream());
    EXPECT_TRUE(copy.OnDisk());
    EXPECT_EQ(ReadBack(copy.stream(), (16 << 20) - 2, 4), "x\nxx");
    copy.Discard();
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "a discarded copy's file is removed";
  }
  CleanedCopy copy(path);
  for (int i = 0; i < 17; ++i) fwrite(piece.data(), 1, piece.size(), copy.stream());
  bool createFailed = false;
  ASSERT_TRUE(copy.Commit(createFailed));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 17 << 20);
}

TEST(CleanedCopy, NeverThroughALink) {
  hmtest::TempDir dir;
  const std::string path = dir / "l_vtmp";
  const std::string target = dir / "elsewhere";
  hmtest::WriteFile(target, "keep me");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  CleanedCopy copy(path);
  fputs("text\r\n", copy.stream());
  bool createFailed = false;
  EXPECT_FALSE(copy.Commit(createFailed));
  EXPECT_TRUE(createFailed);
  EXPECT_EQ(hmtest::ReadFile(target), "keep me");
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
