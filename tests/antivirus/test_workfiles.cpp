// Tests of the scanner's workfiles: names from mail made safe, exclusive
// numbered creation that never follows or overwrites, private modes.
#include "workfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

// One row of a table test: what labels a failing row in the message, in is the raw name, out the
// expected result; LogText's table below uses it too.
struct NameCase {
  const char* what;
  std::string in;
  std::string out;
};

// Each row goes through SafeWorkfileName. Path separators, other reserved characters and control
// bytes (NUL and DEL too) each become one underscore, so "evil\r\n\tname.exe" gets three. Names
// that are empty, "." or ".." or only blanks become "unnamed.att". Dots survive, so
// "../../etc/passwd" keeps its dots but loses every slash. The length is cut to kMaxWorkfileName
// bytes.
TEST(SafeWorkfileName, MakesEveryNameSafe) {
  const NameCase cases[] = {
      {"plain name kept", "report.pdf", "report.pdf"},
      {"reserved characters", "a\\b/c:d*e?f\"g<h>i|j.exe", "a_b_c_d_e_f_g_h_i_j.exe"},
      {"folded name: CR LF TAB", "evil\r\n\tname.exe", "evil___name.exe"},
      {"NUL and DEL", std::string("a\0b\x7f" "c", 5), "a_b_c"},
      {"forged log line", "x.exe\r\nvirus: fake", "x.exe__virus_ fake"},
      {"empty", "", "unnamed.att"},
      {"dot", ".", "unnamed.att"},
      {"dot dot", "..", "unnamed.att"},
      {"blanks", "   ", "unnamed.att"},
      {"path climbing", "../../etc/passwd", ".._.._etc_passwd"},
      {"over-long", std::string(300, 'a'), std::string(kMaxWorkfileName, 'a')},
      {"over-long UTF-8 not cut inside a character", std::string(kMaxWorkfileName - 1, 'a') + "\xc3\xa9",
       std::string(kMaxWorkfileName - 1, 'a')},
      {"UTF-8 kept", "r\xc3\xa9sum\xc3\xa9.doc", "r\xc3\xa9sum\xc3\xa9.doc"},
  };
  // For the last-but-one row, kMaxWorkfileName - 1 letters plus the two-byte é make
  // kMaxWorkfileName + 1 bytes, and cutting at the cap would split é. The whole character goes and
  // kMaxWorkfileName - 1 bytes remain. The NUL row builds its string with an explicit length of 5,
  // because a literal stops at its NUL.
  for (const auto& c : cases) EXPECT_EQ(SafeWorkfileName(c.in), c.out) << c.what;
}

// OpenUniqueWorkfile rewrites the path it is given to the name it actually created: first the name
// as it is, then "_001", "_002" appended, three digits each.
TEST(OpenUniqueWorkfile, TakesTheNextFreeNumber) {
  hmtest::TempDir dir;
  std::string first = dir / "x.exe";
  StdioFile a = OpenUniqueWorkfile(first);
  ASSERT_TRUE(a);
  EXPECT_EQ(first, dir / "x.exe");
  std::string second = dir / "x.exe";
  StdioFile b = OpenUniqueWorkfile(second);
  ASSERT_TRUE(b);
  EXPECT_EQ(second, dir / "x.exe_001");
  std::string third = dir / "x.exe";
  StdioFile c = OpenUniqueWorkfile(third);
  EXPECT_EQ(third, dir / "x.exe_002");
  // Only the permission bits are compared: read and write for the owner alone.
  struct stat st;
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(OpenUniqueWorkfile, NeverFollowsOrOverwrites) {
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "target", "precious");
  // The symlink makes "a.txt" a taken name even though its target is a real file, so creation must
  // pick "a.txt_001" instead of opening through the link.
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "a.txt").c_str()), 0);
  std::string path = dir / "a.txt";
  StdioFile f = OpenUniqueWorkfile(path);
  ASSERT_TRUE(f);
  EXPECT_EQ(path, dir / "a.txt_001");
  fputs("new", f.get());
  // Closing the stream flushes "new", so a write through the link would already show in target.
  f.reset();
  EXPECT_EQ(hmtest::ReadFile(dir / "target"), "precious");
}

TEST(OpenUniqueWorkfile, MissingFolderFails) {
  hmtest::TempDir dir;
  std::string path = dir / "no/such/x";
  // A missing folder gives an empty StdioFile, and the path is left as passed in, not advanced to
  // a numbered name.
  EXPECT_FALSE(OpenUniqueWorkfile(path));
  EXPECT_EQ(path, dir / "no/such/x");
}

TEST(MakeWorkFolder, FoldersArePrivate) {
  hmtest::TempDir dir;
  // Neither "q" nor "q/state" exists, so MakeWorkFolder must create the whole chain, and the last
  // folder gets mode 0700.
  ASSERT_TRUE(MakeWorkFolder(dir / "q/state"));
  struct stat st;
  ASSERT_EQ(stat((dir / "q/state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(FileNamePart("/a/b/c.exe"), "c.exe");
  EXPECT_EQ(FileNamePart("c.exe"), "c.exe");
}

}  // namespace

namespace {

// An in-memory workfile keeps its writes as one buffer; Close leaves it in memory. Its name is
// chosen only when MoveToDisk runs, so a file made at that name in the meantime pushes it to the
// next number and stays untouched.
TEST(Workfile, InMemoryUntilMovedToDisk) {
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "a.bin", "taken");
  Workfile w = Workfile::InMemory(dir / "a.bin");
  w.Write("abc");
  w.Write("def");
  w.Close();
  EXPECT_TRUE(w.IsInMemory());
  EXPECT_EQ(w.bytes(), "abcdef");
  // The name was taken meanwhile: the next number, as a workfile made on
  // disk would get.
  ASSERT_TRUE(w.MoveToDisk());
  EXPECT_FALSE(w.IsInMemory());
  EXPECT_EQ(w.path(), dir / "a.bin_001");
  EXPECT_EQ(hmtest::ReadFile(dir / "a.bin_001"), "abcdef");
  EXPECT_EQ(hmtest::ReadFile(dir / "a.bin"), "taken");
}

TEST(Workfile, OutgrowsTheMemoryIntoItsFile) {
  hmtest::TempDir dir;
  Workfile w = Workfile::InMemory(dir / "big.bin");
  std::string piece(1 << 20, 'b');
  // The loop runs kWorkfileMemoryLimit / 1 MiB + 1 times: with a limit of 8 MiB that is 9 pieces,
  // one more than the limit holds. The workfile is then on disk, and "end" is appended to the same
  // file.
  for (size_t i = 0; i <= kWorkfileMemoryLimit / piece.size(); ++i) w.Write(piece);
  EXPECT_FALSE(w.IsInMemory());
  w.Write("end");
  w.Close();
  struct stat st {};
  ASSERT_EQ(stat((dir / "big.bin").c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), kWorkfileMemoryLimit + piece.size() + 3);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Workfile, NoFileNoUse) {
  hmtest::TempDir dir;
  Workfile w = Workfile::InMemory(dir / "missing/x.bin");
  w.Write("x");
  // Without its folder MoveToDisk fails, and the workfile is unusable from then on; OnDisk with no
  // stream is unusable from the start.
  EXPECT_FALSE(w.MoveToDisk());
  EXPECT_FALSE(w.Usable());
  EXPECT_FALSE(Workfile::OnDisk(nullptr, dir / "y").Usable());
}

}  // namespace

namespace {

// FindFreeWorkfileName gives the name OpenUniqueWorkfile would create next but creates nothing.
// Each round's open then takes that name, so the next round's answer moves on by one number.
TEST(FindFreeWorkfileName, TheNameOpenUniqueWorkfileCreates) {
  hmtest::TempDir dir;
  for (int round = 0; round < 4; ++round) {
    std::string free = dir / "n.bin";
    ASSERT_TRUE(FindFreeWorkfileName(free));
    EXPECT_NE(access(free.c_str(), F_OK), 0) << "nothing is created";
    std::string created = dir / "n.bin";
    // The StdioFile is a temporary and closes at the end of this statement, but the file stays on
    // disk and holds its name.
    ASSERT_TRUE(OpenUniqueWorkfile(created));
    EXPECT_EQ(free, created) << round;
  }
  EXPECT_EQ(hmtest::ListDir(dir.path()), (std::vector<std::string>{"n.bin", "n.bin_001", "n.bin_002", "n.bin_003"}));
}

}  // namespace

namespace {

// Leftovers that take every number never stop a workfile from being
// made: it gets a name of its own beside them.
TEST(OpenUniqueWorkfile, NamesNeverRunOut) {
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "x.zip", "leftover");
  for (int n = 1; n <= kMaxWorkfileNumber; ++n) {
    char name[32];
    // These fill every three-digit number from 001 up to kMaxWorkfileNumber beside the bare name.
    snprintf(name, sizeof name, "x.zip_%03d", n);
    hmtest::WriteFile(dir / name, "leftover");
  }
  for (int round = 0; round < 3; ++round) {
    std::string path = dir / "x.zip";
    StdioFile f = OpenUniqueWorkfile(path);
    ASSERT_TRUE(f) << round;
    EXPECT_EQ(path.compare(0, (dir / "x.zip_").size(), dir / "x.zip_"), 0) << path;
    // With every number taken, the name is still "x.zip_" plus six characters, the length of
    // "x.zip_XXXXXX", and each round gets a name of its own.
    EXPECT_EQ(path.size(), (dir / "x.zip_XXXXXX").size()) << path;
    fputs("new", f.get());
    f.reset();
    EXPECT_EQ(hmtest::ReadFile(path), "new");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The bare name, kMaxWorkfileNumber leftovers and the three new files; none of the leftovers is
  // replaced.
  EXPECT_EQ(hmtest::ListDir(dir.path()).size(), static_cast<size_t>(kMaxWorkfileNumber) + 1 + 3);
  EXPECT_EQ(hmtest::ReadFile(dir / "x.zip_999"), "leftover");
}

// LogText keeps printable ASCII, spaces and parentheses included, and writes each byte at or above
// 0x80 as \x and two lowercase hex digits. So é in UTF-8 becomes two escapes, and a Latin-1 é
// becomes one.
TEST(LogText, NamesFromMailAreEscapedInTheLog) {
  const NameCase cases[] = {
      {"ASCII as it is", "report (1).pdf", "report (1).pdf"},
      {"UTF-8 bytes escaped", "r\xc3\xa9sum\xc3\xa9.exe", "r\\xc3\\xa9sum\\xc3\\xa9.exe"},
      {"Latin-1 byte escaped", "caf\xe9.exe", "caf\\xe9.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogText(c.in), c.out) << c.what;
}

TEST(Workfile, WhyNoFileCouldBeMade) {
  hmtest::TempDir dir;
  Workfile w = Workfile::InMemory(dir / "missing/x.bin");
  w.Write("x");
  EXPECT_FALSE(w.MoveToDisk());
  // error() keeps why creation failed: ENOENT for the missing folder, from MoveToDisk here and
  // from OnDisk given the failed open's empty stream below.
  EXPECT_EQ(w.error(), ENOENT);
  std::string path = dir / "missing/y";
  StdioFile f = OpenUniqueWorkfile(path);
  EXPECT_EQ(Workfile::OnDisk(std::move(f), path).error(), ENOENT);
}

}  // namespace
