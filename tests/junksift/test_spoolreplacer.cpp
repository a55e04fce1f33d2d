// The spool files a collection rewrites: each takes its new content in one
// step, the file swapped out is the next one's spare (no file made or
// freed per message where the file system swaps), and nothing is left
// beside the spool files once the replacer ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "filter_env.h"
#include "spoolreplacer.h"
#include "testsupport.h"
#include "twsystem.h"

namespace {

using hmtest::ListDir;
using hmtest::ReadFile;
using hmtest::WriteFile;

ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class SpoolReplacerTest : public ::testing::Test {
 protected:
  std::string Spool(const std::string& name, const std::string& text) {
    std::string path = env.data + "/state/" + name;
    tw::MakeFolders(env.data + "/state");
    WriteFile(path, text);
    return path;
  }
  FilterEnv env;
};

TEST_F(SpoolReplacerTest, EachSpoolTakesItsTextAndTheLastOneLeavesNothingBeside) {
  const std::string a = Spool("msg00001.msg", "Subject: a\r\n\r\nbody a\r\n.\r\n");
  const std::string b = Spool("msg00002.msg", "Subject: b\r\n\r\nlonger body b, longer than the new one\r\n.\r\n");
  const std::string c = Spool("msg00003.msg", "Subject: c\r\n\r\nc\r\n.\r\n");
  {
    SpoolReplacer replacer;
    std::string used;
    ASSERT_EQ(replacer.Replace(a, "Subject: A\r\n\r\n", "body a\r\n.\r\n", used), SpoolReplacer::Outcome::Replaced);
    const std::string firstSpare = used;
    // The old file of a: kept as the spare, under a leftover's name that
    // is no spool file's.
    EXPECT_NE(firstSpare, a + "_temp");
    EXPECT_EQ(ReadFile(a), "Subject: A\r\n\r\nbody a\r\n.\r\n");
    const ino_t oldA = Inode(firstSpare);

    // A shorter text over the spare's longer old bytes, then a longer one.
    ASSERT_EQ(replacer.Replace(b, "Subject: B\r\n\r\n", "b\r\n.\r\n", used), SpoolReplacer::Outcome::Replaced);
    EXPECT_EQ(ReadFile(b), "Subject: B\r\n\r\nb\r\n.\r\n");
    ASSERT_EQ(replacer.Replace(c, "Subject: C, a longer subject\r\n\r\n", "c, a longer body\r\n.\r\n", used),
              SpoolReplacer::Outcome::Replaced);
    EXPECT_EQ(ReadFile(c), "Subject: C, a longer subject\r\n\r\nc, a longer body\r\n.\r\n");
    EXPECT_EQ(ReadFile(a), "Subject: A\r\n\r\nbody a\r\n.\r\n");
    EXPECT_EQ(ReadFile(b), "Subject: B\r\n\r\nb\r\n.\r\n");
    if (oldA != 0) {
      // Swapped (the file system has the exchange): b's new content is in
      // a's old file, and one spare stays beside the three spool files.
      EXPECT_EQ(Inode(b), oldA);
      EXPECT_EQ(ListDir(env.data + "/state").size(), 4u);
    }
    for (const std::string& spool : {a, b, c}) EXPECT_FALSE(TWFile::exists((spool + "_temp").c_str()));
  }
  EXPECT_EQ(ListDir(env.data + "/state"), (std::vector<std::string>{"msg00001.msg", "msg00002.msg", "msg00003.msg"}));
}

TEST_F(SpoolReplacerTest, ASpoolInAnotherFolderGetsASpareThere) {
  const std::string a = Spool("msg00001.msg", "old a\r\n.\r\n");
  tw::MakeFolders(env.data + "/pending");
  const std::string p = env.data + "/pending/one.msg";
  WriteFile(p, "old p\r\n.\r\n");
  {
    SpoolReplacer replacer;
    std::string used;
    ASSERT_EQ(replacer.Replace(a, "new a\r\n", ".\r\n", used), SpoolReplacer::Outcome::Replaced);
    ASSERT_EQ(replacer.Replace(p, "new p\r\n", ".\r\n", used), SpoolReplacer::Outcome::Replaced);
    EXPECT_EQ(used.rfind(env.data + "/pending/", 0), 0u);
    EXPECT_EQ(ReadFile(a), "new a\r\n.\r\n");
    EXPECT_EQ(ReadFile(p), "new p\r\n.\r\n");
    // The first folder's spare went when the second folder's was made.
    EXPECT_EQ(ListDir(env.data + "/state"), std::vector<std::string>{"msg00001.msg"});
  }
  EXPECT_EQ(ListDir(env.data + "/pending"), std::vector<std::string>{"one.msg"});
}

TEST_F(SpoolReplacerTest, ASpoolThatCannotBeReplacedStaysAsItWasAndNothingIsLeft) {
  const std::string a = Spool("msg00001.msg", "old a\r\n.\r\n");
  SpoolReplacer replacer;
  std::string used;
  // A folder of the spool's name: the new file cannot take its place.
  const std::string folder = env.data + "/state/msg00002.msg";
  tw::MakeFolders(folder + "/inside");
  EXPECT_EQ(replacer.Replace(folder, "new\r\n", ".\r\n", used), SpoolReplacer::Outcome::RenameFailed);
  EXPECT_FALSE(TWFile::exists(used.c_str()));
  // The next replacement makes a spare anew.
  ASSERT_EQ(replacer.Replace(a, "new a\r\n", ".\r\n", used), SpoolReplacer::Outcome::Replaced);
  EXPECT_EQ(ReadFile(a), "new a\r\n.\r\n");
}

}  // namespace
