// Named events: automatic and manual reset, a killed owner, an unsafe
// runtime folder, and asking while an owner creates one.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <sys/stat.h>

#include "platform/fsops.h"
#include "platform/namedevent.h"
#include "platform/process.h"
#include "testsupport.h"

namespace {

class NamedEventTest : public ::testing::Test {
 protected:
  hmtest::TempDir dir;
  hmtest::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().c_str()};
};

TEST_F(NamedEventTest, AutomaticEventIsClearedByThePoll) {
  tw::NamedEvent owner, other;
  bool existed = true;
  ASSERT_TRUE(owner.Create("Test Event-{1}", false, existed));
  EXPECT_FALSE(existed);
  EXPECT_TRUE(tw::NamedEvent::Exists("Test Event-{1}"));
  EXPECT_FALSE(owner.Poll());
  ASSERT_TRUE(other.Create("Test Event-{1}", false, existed));
  EXPECT_TRUE(existed);
  EXPECT_FALSE(other.owner());
  EXPECT_TRUE(other.Set());
  EXPECT_TRUE(tw::NamedEvent::SetExisting("Test Event-{1}"));
  EXPECT_TRUE(owner.Poll());
  EXPECT_FALSE(owner.Poll());
  // The runtime folder is private to the user.
  struct stat st;
  ASSERT_EQ(stat(tw::NamedEvent::RuntimeFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NamedEventTest, ManualEventStaysSetUntilReset) {
  tw::NamedEvent ev;
  bool existed;
  ASSERT_TRUE(ev.Create("manual", true, existed));
  EXPECT_TRUE(tw::NamedEvent::SetExisting("manual"));
  EXPECT_TRUE(ev.Poll());
  EXPECT_TRUE(ev.Poll());
  ev.Reset();
  EXPECT_FALSE(ev.Poll());
  ev.Close();
  EXPECT_FALSE(tw::NamedEvent::Exists("manual"));
  EXPECT_FALSE(tw::NamedEvent::SetExisting("manual"));
}

TEST_F(NamedEventTest, AKilledOwnerLeavesNoEvent) {
  tw::ChildProcess holder;
  std::string tool = hmtest::BinPath("event_tool");
  ASSERT_TRUE(holder.Start(tool, {tool, "hold", "crashy"}, {"XDG_RUNTIME_DIR=" + dir.path()}));
  bool seen = false;
  for (int i = 0; i < 500 && !seen; ++i) {
    seen = tw::NamedEvent::Exists("crashy");
    if (!seen) tw::SleepMs(10);
  }
  ASSERT_TRUE(seen);
  tw::ChildProcess setter;
  ASSERT_TRUE(setter.Start(tool, {tool, "set", "crashy"}, {"XDG_RUNTIME_DIR=" + dir.path()}));
  EXPECT_EQ(setter.Wait(5000), 0);
  holder.Signal(SIGKILL);
  EXPECT_EQ(holder.Wait(5000), 128 + SIGKILL);
  EXPECT_FALSE(tw::NamedEvent::Exists("crashy"));
  // A new owner does not inherit the old owner's unread request.
  tw::NamedEvent fresh;
  bool existed = true;
  ASSERT_TRUE(fresh.Create("crashy", false, existed));
  EXPECT_FALSE(existed);
  EXPECT_FALSE(fresh.Poll());
}

TEST_F(NamedEventTest, UnsafeRuntimeFolderIsRefused) {
  std::string open = dir / "open";
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((open + "/hollowmere").c_str(), 0777), 0);
  chmod((open + "/hollowmere").c_str(), 0777);
  hmtest::ScopedEnv bad("XDG_RUNTIME_DIR", open.c_str());
  tw::NamedEvent ev;
  bool existed;
  EXPECT_FALSE(ev.Create("x", false, existed));
  EXPECT_EQ(tw::NamedEvent::RuntimeFolder(), "");
}

// "-stop", a second start and the windows ask whether an event exists;
// asking at the moment the program creates it must not make the program
// believe another copy owns it (it would end, or never see its exit).
TEST_F(NamedEventTest, AskingNeverMakesTheCreatorThinkItExists) {
  std::atomic<bool> done{false};
  std::thread prober([&] {
    while (!done) tw::NamedEvent::Exists("contended");
  });
  int refused = 0;
  for (int i = 0; i < 20000; ++i) {
    tw::NamedEvent ev;
    bool existed = false;
    if (!ev.Create("contended", true, existed) || existed) ++refused;
  }
  done = true;
  prober.join();
  EXPECT_EQ(refused, 0);
}

}  // namespace
