// Replacing a file whole: commit, failure and abandon.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/replacingfile.h"
#include "testsupport.h"

namespace {

using Outcome = tw::ReplacingFile::Outcome;

// Each case runs in a fresh temporary folder. The target ends up as the new text, the old text or
// absent, depending on the step and on what existed before.
TEST(ReplacingFile, Cases) {
  enum class Step { Commit, Abandon, AbandonEarly, RenameOverFolder };
  struct Case {
    const char* name;
    bool oldExists;
    Step step;
    Outcome outcome;
    // An empty after means no target should exist when the case ends.
    std::string after;  // the target's text afterwards ("" = no target)
  } cases[] = {
      {"commit replaces", true, Step::Commit, Outcome::Replaced, "new\r\n"},
      {"commit creates", false, Step::Commit, Outcome::Replaced, "new\r\n"},
      {"abandon keeps the old file", true, Step::Abandon, Outcome::Replaced, "old\r\n"},
      {"abandon creates nothing", false, Step::Abandon, Outcome::Replaced, ""},
      {"abandoned early keeps the old file", true, Step::AbandonEarly, Outcome::Replaced, "old\r\n"},
      {"failed rename keeps the old file", true, Step::RenameOverFolder, Outcome::RenameFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hmtest::TempDir dir;
    std::string target = dir / "state.dat";
    // A folder at the target name makes the final rename fail. The text inside the folder must
    // survive.
    if (c.step == Step::RenameOverFolder) {
      ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
      hmtest::WriteFile(target + "/inside", "old\r\n");
    } else if (c.oldExists) {
      hmtest::WriteFile(target, "old\r\n");
    }
    {
      tw::ReplacingFile file(target, target + "_temp");
      ASSERT_TRUE(file.valid());
      EXPECT_TRUE(file.Write("new"));
      EXPECT_TRUE(file.Write("\r\n"));
      // Abandon removes the temporary at once. After that, Write returns false and Commit reports
      // WriteFailed.
      if (c.step == Step::AbandonEarly) {
        file.Abandon();
        EXPECT_EQ(hmtest::ListDir(dir.path()), std::vector<std::string>{"state.dat"});  // gone at once
        EXPECT_FALSE(file.Write("more"));
        EXPECT_EQ(file.Commit(), Outcome::WriteFailed);
      } else if (c.step != Step::Abandon) {
        EXPECT_EQ(file.Commit(), c.outcome);
        // A second Commit reports WriteFailed; only the first one counts.
        EXPECT_EQ(file.Commit(), Outcome::WriteFailed);  // once only
      }
    }
    std::vector<std::string> names = hmtest::ListDir(dir.path());
    if (c.step == Step::RenameOverFolder) {
      EXPECT_EQ(hmtest::ReadFile(target + "/inside"), "old\r\n");
      EXPECT_EQ(names, std::vector<std::string>{"state.dat"});
    } else if (c.after.empty()) {
      EXPECT_TRUE(names.empty());
    } else {
      // Listing the folder shows that no temporary was left beside the target.
      EXPECT_EQ(names, std::vector<std::string>{"state.dat"});  // no temporary left
      EXPECT_EQ(hmtest::ReadFile(target), c.after);
    }
  }
}

TEST(ReplacingFile, ModeAndTempName) {
  hmtest::TempDir dir;
  std::string target = dir / "kept.dat";
  hmtest::WriteFile(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  std::string temp = tw::ReplacingFile::TempBeside(target);
  // The temporary name is the target plus "." plus the process id plus ".tmpw".
  EXPECT_EQ(temp, target + "." + std::to_string(::getpid()) + ".tmpw");
  {
    tw::ReplacingFile file(target, temp, 0644);
    // The constructor asks for 0644, but KeepTargetMode makes the new file take the old file's
    // 0640.
    file.KeepTargetMode();
    ASSERT_TRUE(file.Write("new"));
    ASSERT_EQ(file.Commit(), Outcome::Replaced);
  }
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  {
    tw::ReplacingFile file(dir / "fresh.dat", dir / "fresh.tmp");
    ASSERT_TRUE(file.valid());
    struct stat ts;
    ASSERT_EQ(::stat((dir / "fresh.tmp").c_str(), &ts), 0);
    EXPECT_EQ(ts.st_mode & 0777, 0600u);  // the default mode
  }
  // A 5000-character target gives an empty temporary name.
  EXPECT_EQ(tw::ReplacingFile::TempBeside(std::string(5000, 'x')), "");
}

TEST(ReplacingFile, CannotCreate) {
  hmtest::TempDir dir;
  // The folder does not exist, so the object is invalid, Write fails, Commit reports WriteFailed
  // and nothing is created.
  tw::ReplacingFile file(dir / "missing/state.dat", dir / "missing/state.tmp");
  EXPECT_FALSE(file.valid());
  EXPECT_FALSE(file.Write("x"));
  EXPECT_EQ(file.Commit(), Outcome::WriteFailed);
  EXPECT_TRUE(hmtest::ListDir(dir.path()).empty());
}

}  // namespace
