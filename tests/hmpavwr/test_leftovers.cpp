// What a viewer killed part-way leaves (a message being written into the
// pending queue, a day file being rewritten) goes at the next start; what
// a live writer holds, a whole message, and a rewrite whose day file is
// gone stay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "archivefilemessagesource.h"
#include "archivelocation.h"
#include "areatree.h"
#include "dataroots.h"
#include "dayfilelock.h"
#include "foldermessagesource.h"
#include "leftovers.h"
#include "settings_roots.h"
#include "storedmessages.h"
#include "testsupport.h"

using avwrtest::Stored;
namespace fs = std::filesystem;
using namespace avwr;

namespace {

// The fixture makes a temporary folder holding a pending queue and a rating5 band. Each test stops
// at once if GetNextId returns a negative value.
class Leftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pending);
    fs::create_directories(band);
    ASSERT_GE(GetNextId(), 0);
  }
  SettingsRoots roots;
  hmtest::TempDir dir;
  // Members initialise in declaration order, so `dir` must come before `pending` and `band`, which
  // are built from it.
  std::string pending = dir / "pending";
  std::string band = dir / "rating5";
};

// A viewer's copy into the queue, killed before the message has its name:
// a child process starts the message, writes it and waits to be killed.
void KilledWhileWriting(const std::string& folder) {
  // The child writes one byte only after WriteFrom has written into the new message. The parent's
  // blocking read therefore waits until the part file exists, and only then kills the child.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the band's day file through a path relative to the queue folder, so `folder`
    // must sit beside rating5.
    ArchiveFileMessageSource origin(folder + "/../rating5/jq030101.txt");
    origin.Exists();
    origin.Open();
    FolderMessageSource queue(folder, "*.msg", "msg%05x.msg");
    auto m = origin.GetMessage(0);
    if (m && origin.OpenRead(*m) && queue.CreateMessage()) {
      queue.WriteFrom(origin);
      // After signalling, the child waits forever. Any failed step falls through to _exit(1)
      // instead; its write end of the pipe then closes, the parent's read returns 0, and the
      // assertion fails.
      if (::write(ready[1], "r", 1) == 1)
        for (;;) ::pause();
    }
    ::_exit(1);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace

TEST_F(Leftovers, APartLeftByAKilledViewerGoesAndNothingElse) {
  hmtest::WriteFile(band + "/jq030101.txt", Stored("a@x", "one"));
  KilledWhileWriting(pending);
  std::vector<std::string> left;
  for (const std::string& n : hmtest::ListDir(pending))
    if (n.size() > 5 && n.substr(n.size() - 5) == ".part") left.push_back(n);
  ASSERT_EQ(left.size(), 1u);
  // A whole message, already named, must survive the clean-up.
  hmtest::WriteFile(pending + "/msg00001.msg", Stored("b@x", "whole"));
  // A copy under way in this process holds its file.
  ArchiveFileMessageSource origin(band + "/jq030101.txt");
  origin.Exists();
  origin.Open();
  FolderMessageSource queue(pending, "*.msg", "msg%05x.msg");
  auto m = origin.GetMessage(0);
  ASSERT_TRUE(m && origin.OpenRead(*m));
  // This process's own message under way holds its part file. The count of 1 shows that only the
  // killed child's part is removed.
  ASSERT_TRUE(queue.CreateMessage());

  EXPECT_EQ(RemovePartLeftovers(pending), 1);
  std::vector<std::string> now = hmtest::ListDir(pending);
  EXPECT_EQ(std::count(now.begin(), now.end(), left[0]), 0);
  EXPECT_EQ(std::count(now.begin(), now.end(), "msg00001.msg"), 1);
  // The live copy ends whole.
  while (!queue.WriteFrom(origin)) {
  }
  origin.CloseRead();
  EXPECT_TRUE(queue.EndMessage());
  EXPECT_EQ(hmtest::ReadFile(queue.lastWritten()), Stored("a@x", "one"));
}

TEST_F(Leftovers, RewritesGoOnlyBesideTheirDayFileAndWhenNoWriterHoldsIt) {
  struct Case {
    const char* what;
    bool dayFile;
    bool held;
    bool removed;
  } cases[] = {
      {"a rewrite beside its day file", true, false, true},
      {"a rewrite whose day file is gone", false, false, false},
      {"a rewrite under way (the day file's writers' lock held)", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The band is rebuilt for each case, so an earlier case's day file or "_temp" file cannot
    // carry over.
    fs::remove_all(band);
    fs::create_directories(band);
    const std::string day = band + "/jq030101.txt";
    if (c.dayFile) hmtest::WriteFile(day, Stored("a@x", "one") + Stored("b@x", "two"));
    // The "_temp" file beside the day file's name is the rewrite leftover; it holds fewer messages
    // than the day file.
    hmtest::WriteFile(day + "_temp", Stored("a@x", "one"));
    LockedDayFile writer;
    if (c.held) {
      // The writers' lock is taken on the day file here and kept for the rest of the iteration, so
      // it stands for a rewrite under way.
      ASSERT_EQ(writer.Open(day, O_RDONLY, tw::FileLock::Exclusive), LockedDayFile::Result::Locked);
    }
    EXPECT_EQ(RemoveRewriteLeftovers(band), c.removed ? 1 : 0);
    EXPECT_EQ(fs::exists(day + "_temp"), !c.removed);
    // In every case, the day file itself keeps its bytes.
    if (c.dayFile) {
      EXPECT_EQ(hmtest::ReadFile(day), Stored("a@x", "one") + Stored("b@x", "two"));
    }
  }
}

TEST_F(Leftovers, TheViewersStartCleansEveryAreaOfItsTree) {
  ASSERT_TRUE(RegisterArchiveLocation(regUser, "/Locations/Hollowmere Pro/Rating Band 5", "Rating Band 5",
                                      band.c_str(), 6));
  hmtest::WriteFile(band + "/jq030101.txt", Stored("a@x", "one"));
  // An empty "_temp" file counts as a leftover too.
  hmtest::WriteFile(band + "/jq030101.txt_temp", "");
  hmtest::WriteFile(pending + "/msg00012.msg.part", "From: a@x\r\n");
  hmtest::WriteFile(pending + "/msg00011.msg", Stored("a@x", "one"));
  // The tree loaded for regUser under `dir` reaches both the registered band and the pending
  // queue. One call must clean the "_temp" file in the band and the ".part" file in the queue, and
  // leave the day file and the whole message.
  RemoveAreaLeftovers(*LoadAreaTree(regUser, dir.path()));
  EXPECT_EQ(hmtest::ListDir(band), (std::vector<std::string>{"jq030101.txt"}));
  EXPECT_EQ(hmtest::ListDir(pending), (std::vector<std::string>{"msg00011.msg"}));
}
