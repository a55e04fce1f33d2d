// TWDateTime in local time, TWDir scans, TWFile rename and copy, path
// limits, and the platform's registry values, numbers and file writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <sys/stat.h>

#include "platform/fsops.h"
#include "platform/paths.h"
#include "platform/regvalues.h"
#include "platform/textfmt.h"
#include "testsupport.h"
#include "twsystem.h"

namespace {

// The fixture fixes TZ so local-time results do not depend on the machine. tzset makes the C
// library read the new TZ before any TWDateTime is built.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/London", 1);
    tzset();
  }
};

TEST_F(LocalTime, DateFields) {
  TWDateTime d(2003, 3, 5, 0, 0, 0);
  // 2003 is no leap year, so 5 March is day 31 + 28 + 5 = 64 of the year. The expected 63 shows
  // dayOfYear counts from 0 on 1 January.
  EXPECT_EQ(d.dayOfYear(), 63);
  EXPECT_EQ(d.month(), 3);
  EXPECT_EQ(d.year(), 2003);
  EXPECT_EQ(d.day(), 5);
  TWDateTime t(2003, 7, 1, 13, 14, 15);  // summer time
  EXPECT_EQ(t.hour(), 13);
  EXPECT_EQ(t.minute(), 14);
  EXPECT_EQ(t.second(), 15);
  // London is at UTC+1 on 1 July, so 13:14:15 local is 12:14:15 GMT.
  EXPECT_EQ(t.getGMTime().tm_hour, 12);
}

TEST_F(LocalTime, DaysToTruncatesTowardZero) {
  TWDateTime d(2003, 3, 5, 12, 0, 0);
  // Plus or minus 36 hours is 1.5 days, which gives 1 and -1, and one hour gives 0. The fraction
  // is dropped toward zero; flooring -1.5 would give -2.
  EXPECT_EQ(d.daysTo(d + 36 * 3600), 1);
  EXPECT_EQ(d.daysTo(d - 36 * 3600), -1);
  EXPECT_EQ(d.daysTo(d + 3600), 0);
}

TEST_F(LocalTime, ComparisonsAndCurrentDate) {
  // These values are built from seconds as a time_t and compare directly with a time_t.
  TWDateTime a(1000), b(2000);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b >= a);
  EXPECT_TRUE(a != time_t(1001));
  EXPECT_TRUE(a == time_t(1000));
  TWDateTime today = TWDateTime::currentDate();
  // currentDate gives today with the time of day at midnight.
  EXPECT_EQ(today.hour(), 0);
  EXPECT_EQ(today.minute(), 0);
  EXPECT_EQ(today.day(), TWDateTime().day());
}

TEST(TWDirTest, ScansByPatternIgnoringCase) {
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "A.TMP", "1");
  hmtest::WriteFile(dir / "b.tmp", "22");
  hmtest::WriteFile(dir / "c.txt", "3");
  ASSERT_TRUE(TWDir::mkdir((dir / "sub.tmp").c_str()));
  // mkdir returns false when the folder is already there.
  EXPECT_FALSE(TWDir::mkdir((dir / "sub.tmp").c_str()));  // exists already
  std::set<std::string> names;
  // "*.tmp" matches "A.TMP" because the pattern ignores case. Folders are listed too, and isDir is
  // true only for sub.tmp.
  for (TWDir d(dir.path().c_str(), "*.tmp"); !d.atEnd(); d.moveNext()) {
    names.insert(d.fileName());
    EXPECT_EQ(d.isDir(), std::string(d.fileName()) == "sub.tmp");
    EXPECT_GT(d.lastModified(), 0);
  }
  EXPECT_EQ(names, (std::set<std::string>{"A.TMP", "b.tmp", "sub.tmp"}));

  std::set<std::string> all;
  for (TWDir d(dir.path().c_str(), "*"); !d.atEnd(); d.moveNext()) all.insert(d.fileName());
  // "*" also yields the "." and ".." entries, so a walk over a folder's contents has to skip them.
  EXPECT_TRUE(all.count(".") && all.count(".."));
}

TEST(TWDirTest, MissingFolderIsAtItsEnd) {
  TWDir d("/nonexistent/folder/for/sure", "*");
  // A folder that cannot be opened gives a scan that starts at its end, and moveNext then returns
  // false.
  EXPECT_TRUE(d.atEnd());
  EXPECT_FALSE(d.moveNext());
}

TEST(TWFileTest, RenameNeverReplacesCopyDoes) {
  hmtest::TempDir dir;
  std::string a = dir / "a", b = dir / "b", c = dir / "c";
  hmtest::WriteFile(a, "alpha");
  hmtest::WriteFile(b, "beta");
  // rename refuses to replace an existing target and leaves both files alone. copy overwrites b,
  // but a failed copy from a missing source leaves b as it was.
  EXPECT_FALSE(TWFile::rename(a.c_str(), b.c_str()));
  EXPECT_EQ(hmtest::ReadFile(b), "beta");
  EXPECT_TRUE(TWFile::rename(a.c_str(), c.c_str()));
  EXPECT_FALSE(TWFile::exists(a.c_str()));
  EXPECT_TRUE(TWFile::copy(c.c_str(), b.c_str()));
  EXPECT_EQ(hmtest::ReadFile(b), "alpha");
  EXPECT_FALSE(TWFile::copy((dir / "missing").c_str(), b.c_str()));
  EXPECT_EQ(hmtest::ReadFile(b), "alpha");
  EXPECT_TRUE(TWFile::remove(b.c_str()));
  EXPECT_FALSE(TWFile::remove(b.c_str()));
  // removeRetry also fails for a file that is already gone.
  EXPECT_FALSE(TWFile::removeRetry(b.c_str(), 10, 1));
  // Only b was removed; the folder itself remains.
  EXPECT_TRUE(TWFile::exists(dir.path().c_str()));
}

TEST(Paths, OverlongPathsAreRefusedNotCut) {
  // "/tmp/" plus kMaxPath bytes is over the limit. FormatPath then returns false and leaves out
  // empty, neither "previous" nor a cut path.
  std::string longName(tw::kMaxPath, 'x');
  std::string out = "previous";
  EXPECT_FALSE(tw::FormatPath(out, "/tmp/%s", longName.c_str()));
  EXPECT_TRUE(out.empty());
  char buf[16];
  // "/tmp/sixteen-chars" is 18 characters and does not fit 16 bytes with the NUL, so buf becomes
  // the empty string. "/tmp/ok" fits.
  EXPECT_FALSE(tw::FormatPath(buf, sizeof buf, "%s/%s", "/tmp", "sixteen-chars"));
  EXPECT_EQ(buf[0], '\0');
  EXPECT_TRUE(tw::FormatPath(buf, sizeof buf, "%s/%s", "/tmp", "ok"));
  EXPECT_STREQ(buf, "/tmp/ok");
  // BaseName cuts after the last "/" or "\".
  EXPECT_STREQ(tw::BaseName("a/b\\c.cpp"), "c.cpp");
}

TEST(Paths, ProgramFolderIsTheBinFolder) {
  struct stat here, bin;
  ASSERT_EQ(stat(tw::ProgramFolder().c_str(), &here), 0);
  ASSERT_EQ(stat(HM_BIN_DIR, &bin), 0);
  // The folders are compared by inode number, so two different spellings of the same folder still
  // agree.
  EXPECT_EQ(here.st_ino, bin.st_ino);
}

TEST(Platform, RegistryValuesComeFromTheEnvironment) {
  {
    // ScopedEnv sets a variable, or unsets it when given nullptr, for its own scope. The inner
    // block's values are therefore gone before the fallbacks below are checked.
    hmtest::ScopedEnv xdg("XDG_DATA_HOME", "/data/home/");
    hmtest::ScopedEnv global("HOLLOWMERE_GLOBAL_ROOT", "/g");
    hmtest::ScopedEnv common("HOLLOWMERE_COMMON_ROOT", "/c");
    // The trailing slash of XDG_DATA_HOME is dropped.
    EXPECT_EQ(tw::AppDataFolder(), "/data/home");
    EXPECT_EQ(tw::GlobalRegistryRoot(), "/g");
    EXPECT_EQ(tw::CommonRoot(), "/c");
  }
  hmtest::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  hmtest::ScopedEnv home("HOME", "/home/someone");
  hmtest::ScopedEnv global("HOLLOWMERE_GLOBAL_ROOT", nullptr);
  hmtest::ScopedEnv common("HOLLOWMERE_COMMON_ROOT", nullptr);
  // Without XDG_DATA_HOME, the folder is HOME plus "/.local/share". Without the two root
  // variables, each root falls back to its fixed default.
  EXPECT_EQ(tw::AppDataFolder(), "/home/someone/.local/share");
  EXPECT_EQ(tw::GlobalRegistryRoot(), "/var/lib/tarnwick");
  EXPECT_EQ(tw::CommonRoot(), tw::ProgramFolder() + "/Application Data");
}

TEST(Platform, NumbersUseTheCLocaleAndLockedFilesWait) {
  // StrFormatC and ScanC use "." as the decimal point whatever the process locale.
  EXPECT_EQ(tw::StrFormatC("%f", 0.5), "0.500000");
  double d = 0;
  EXPECT_EQ(tw::ScanC("2.25", "%lf", &d), 1);
  EXPECT_DOUBLE_EQ(d, 2.25);

  hmtest::TempDir dir;
  std::string path = dir / "locked";
  hmtest::WriteFile(path, "x");
  // Two separate opens of the same file, so the locks below are taken through different
  // descriptors.
  tw::UniqueFd a = tw::OpenRetry(path.c_str(), O_RDWR, 0, 1, 0);
  tw::UniqueFd b = tw::OpenRetry(path.c_str(), O_RDWR, 0, 1, 0);
  ASSERT_TRUE(a.valid() && b.valid());
  tw::FileLock la, lb;
  ASSERT_TRUE(la.Acquire(a.get(), tw::FileLock::Exclusive, 1, 0));
  EXPECT_FALSE(lb.Acquire(b.get(), tw::FileLock::Shared, 3, 1));  // two opens exclude each other
  la.Release();
  // Once la is released, the shared lock succeeds on its first try.
  EXPECT_TRUE(lb.Acquire(b.get(), tw::FileLock::Shared, 1, 0));
}

TEST(Platform, ReplaceFileContentsIsAllOrNothing) {
  hmtest::TempDir dir;
  std::string path = dir / "state.dat";
  ASSERT_TRUE(tw::ReplaceFileContents(path, "one\r\n"));
  ASSERT_TRUE(tw::ReplaceFileContents(path, "two\r\n"));
  EXPECT_EQ(hmtest::ReadFile(path), "two\r\n");
  // Only state.dat is listed, so replacing the contents leaves no other file behind in the folder.
  EXPECT_EQ(hmtest::ListDir(dir.path()), std::vector<std::string>{"state.dat"});
  // The write fails when the parent folder does not exist.
  EXPECT_FALSE(tw::ReplaceFileContents(dir / "missing/state.dat", "x"));
}

// A string reused from an earlier file is read into with its own room
// first; every pairing of that room with the file's size around the
// edges of that first read gives exactly the file, nothing of the
// string's earlier content, and leaves the descriptor's offset alone.
TEST(Platform, ReadFdContentsGivesTheWholeFileWhateverRoomTheStringHad) {
  hmtest::TempDir dir;
  // The sizes straddle 1024, 4096 and 32768. Each room is the starting size of a string filled
  // with 'X', from none up to 1 MiB.
  const size_t sizes[] = {0, 1, 1023, 1024, 1025, 4095, 4096, 4097, 32767, 32768, 32769, 100000};
  const size_t rooms[] = {0, 1023, 1024, 4096, 32768, 1 << 20};
  for (size_t size : sizes) {
    std::string content(size, '\0');
    // Each byte depends on its position, so a chunk read twice, read out of order or left over
    // from the 'X' filler would show up as a mismatch.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    std::string path = dir / ("f" + std::to_string(size));
    ASSERT_TRUE(tw::ReplaceFileContents(path, content));
    for (size_t room : rooms) {
      SCOPED_TRACE("size " + std::to_string(size) + ", room " + std::to_string(room));
      std::string data(room, 'X');
      tw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(fd.valid());
      // Setting the offset to 3 before the read checks two things: the whole file still comes back
      // from its first byte, and the offset is 3 again afterwards.
      ASSERT_EQ(::lseek(fd.get(), 3, SEEK_SET), 3);
      ASSERT_TRUE(tw::ReadFdContents(fd.get(), data));
      EXPECT_TRUE(data == content) << data.size() << " bytes read";
      EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 3);
    }
  }
  std::string data(4096, 'X');
  // A failed read empties data instead of leaving the 4096 'X' bytes.
  EXPECT_FALSE(tw::ReadFdContents(-1, data));
  EXPECT_TRUE(data.empty());
}

// A buffer kept from file to file reads each whole, whatever room the
// files before left it: every size around the edges of that room, files
// growing and shrinking in turn, nothing of an earlier file's bytes, and
// the descriptor's offset left alone.
TEST(Platform, ReadBufferGivesEachFileWholeWhateverRoomItKept) {
  hmtest::TempDir dir;
  // The sizes cross 65536, 131072 and 262144 in both directions. Small files (3, 10) come after
  // larger ones, so the room the buffer already holds is sometimes bigger and sometimes smaller
  // than the file.
  const size_t sizes[] = {0, 1, 1023, 1024, 1025, 4097, 65535, 65536, 65537, 100000, 3, 131072, 131073, 262145, 10};
  tw::ReadBuffer buffer(size_t{1} << 20);
  for (size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size) + ", room " + std::to_string(buffer.Room()));
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 26 + size) % 26);
    std::string path = dir / ("f" + std::to_string(size));
    ASSERT_TRUE(tw::ReplaceFileContents(path, content));
    tw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::lseek(fd.get(), 3, SEEK_SET), 3);
    ASSERT_TRUE(buffer.ReadFd(fd.get()));
    EXPECT_TRUE(buffer.Text() == content) << buffer.Text().size() << " bytes read";
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 3);
    // Room stays strictly larger than the text, even for an empty file.
    EXPECT_GT(buffer.Room(), buffer.Text().size());
    buffer.Clear();
    EXPECT_TRUE(buffer.Text().empty());
  }
  // A failed read leaves Text empty.
  EXPECT_FALSE(buffer.ReadFd(-1));
  EXPECT_TRUE(buffer.Text().empty());
}

// The room a big file needed goes at Clear; room within the bound stays
// for the next file.
TEST(Platform, ReadBufferGivesBackRoomAboveItsBound) {
  hmtest::TempDir dir;
  // The bound is 262144 bytes.
  const size_t kept = 256 * 1024;
  tw::ReadBuffer buffer(kept);
  auto readFile = [&](size_t size) {
    std::string path = dir / ("f" + std::to_string(size));
    EXPECT_TRUE(tw::ReplaceFileContents(path, std::string(size, 'x')));
    tw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(buffer.ReadFd(fd.get()));
    EXPECT_EQ(buffer.Text().size(), size);
  };
  readFile(5000);
  const size_t small = buffer.Room();
  EXPECT_GT(small, size_t{5000});
  EXPECT_LE(small, kept);
  buffer.Clear();
  EXPECT_EQ(buffer.Room(), small);
  // A file of 3 * 262144 bytes needs room above the bound. The Clear below then gives all of it
  // back, down to 0 rather than to the bound, and the next small file again gets room within the
  // bound.
  readFile(3 * kept);
  EXPECT_GT(buffer.Room(), 3 * kept);
  buffer.Clear();
  EXPECT_EQ(buffer.Room(), size_t{0});
  readFile(100);
  EXPECT_LE(buffer.Room(), kept);
}

}  // namespace
