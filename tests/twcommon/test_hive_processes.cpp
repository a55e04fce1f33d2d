// The update rule between real processes: the helper program hive_tool
// (tests/helpers) and twreg change the same hive files as this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <sys/stat.h>

#include "dataroots.h"
#include "eventlog.h"
#include "hive.h"
#include "hivetext.h"
#include "platform/fsops.h"
#include "platform/process.h"
#include "registry.h"
#include "settings_roots.h"

namespace ht = tw::hivetext;

namespace {

tw::ChildProcess Start(const std::string& program, std::vector<std::string> args) {
  tw::ChildProcess child;
  std::string path = hmtest::BinPath(program);
  args.insert(args.begin(), path);
  EXPECT_TRUE(child.Start(path, args)) << path;
  return child;
}

int RunToEnd(const std::string& program, std::vector<std::string> args) {
  tw::ChildProcess child = Start(program, std::move(args));
  return child.Wait(60000);
}

void WaitForFile(const std::string& path) {
  struct stat st;
  for (int i = 0; i < 2000 && stat(path.c_str(), &st) != 0; ++i) tw::SleepMs(5);
  ASSERT_EQ(stat(path.c_str(), &st), 0) << "no " << path;
}

ht::Entries ReadHive(const std::string& path, uint32_t* seq = nullptr) {
  uint32_t s = 0;
  ht::Entries e;
  ht::Parse(hmtest::ReadFile(path), s, e);
  if (seq) *seq = s;
  return e;
}

}  // namespace

class HiveProcesses : public ::testing::Test {
 protected:
  SettingsRoots roots;
  std::string file(const char* hive) { return roots.commonConfig() + "/" + hive + "_usr.dat"; }
};

TEST_F(HiveProcesses, TwoProcessesChangingOneHiveLoseNothing) {
  tw::ChildProcess a = Start("hive_tool", {"setmany", "shared", "race", "A", "150"});
  tw::ChildProcess b = Start("hive_tool", {"setmany", "shared", "race", "B", "150"});
  EXPECT_EQ(a.Wait(60000), 0);
  EXPECT_EQ(b.Wait(60000), 0);
  uint32_t seq = 0;
  ht::Entries e = ReadHive(file("race"), &seq);
  for (int i = 0; i < 150; ++i) {
    EXPECT_EQ(e["/A" + std::to_string(i)], std::to_string(i));
    EXPECT_EQ(e["/B" + std::to_string(i)], std::to_string(i));
  }
  EXPECT_EQ(seq, 300u);  // one save for each change
}

TEST_F(HiveProcesses, FourProcessesDrawDistinctNumbers) {
  std::vector<tw::ChildProcess> children;
  for (int i = 0; i < 4; ++i)
    children.push_back(
        Start("hive_tool", {"draw", "500", roots.dir / ("ids" + std::to_string(i))}));
  for (auto& c : children) EXPECT_EQ(c.Wait(120000), 0);
  std::set<int> all;
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> lines = hmtest::ReadLines(roots.dir / ("ids" + std::to_string(i)));
    ASSERT_EQ(lines.size(), 500u);
    int last = 0;
    for (const std::string& l : lines) {
      int id = std::stoi(l);
      EXPECT_GT(id, last) << "process " << i;
      last = id;
      all.insert(id);
    }
  }
  EXPECT_EQ(all.size(), 2000u);
  EXPECT_EQ(*all.begin(), 1);
  // Each process reserved blocks of 64, 128, 256 and 512 (each drawn whole
  // makes the next twice as big) and left the rest of its last one unused:
  // 4 * 960 numbers reserved in all.
  EXPECT_LE(*all.rbegin(), 3840);
  EXPECT_EQ(ReadHive(roots.commonConfig() + "/global_sys.dat")["/NEXTID"], "3840");
}

TEST_F(HiveProcesses, RestartedProcessesNeverReuseANumber) {
  // Each run is a process that reserves a block, hands out a few numbers and
  // ends (as a crash would) with the rest of its block unused.
  std::set<int> all;
  int last = 0;
  for (int run = 0; run < 5; ++run) {
    std::string out = roots.dir / ("run" + std::to_string(run));
    ASSERT_EQ(RunToEnd("hive_tool", {"draw", "3", out}), 0);
    std::vector<std::string> lines = hmtest::ReadLines(out);
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& l : lines) {
      int id = std::stoi(l);
      EXPECT_GT(id, last) << "run " << run;
      last = id;
      EXPECT_TRUE(all.insert(id).second) << id;
    }
    EXPECT_EQ(std::stoi(lines[0]), run * 64 + 1);  // the next block, the rest skipped
  }
  // This process draws after them: its own block, above theirs.
  EXPECT_EQ(GetNextId(), 5 * 64 + 1);
  EXPECT_EQ(ReadHive(roots.commonConfig() + "/global_sys.dat")["/NEXTID"], "384");
}

TEST_F(HiveProcesses, BlockKeptWhileAnotherProcessDraws) {
  EXPECT_EQ(GetNextId(), 1);
  ASSERT_EQ(RunToEnd("hive_tool", {"draw", "2", roots.dir / "other"}), 0);
  EXPECT_EQ(hmtest::ReadLines(roots.dir / "other"), (std::vector<std::string>{"65", "66"}));
  // This process still holds 2..64 of its block: nobody else has them.
  EXPECT_EQ(GetNextId(), 2);
  EXPECT_EQ(ReadHive(roots.commonConfig() + "/global_sys.dat")["/NEXTID"], "128");
}

TEST_F(HiveProcesses, HolderMakesTheOtherWaitThenProceed) {
  std::string marker = roots.dir / "locked";
  tw::ChildProcess holder =
      Start("hive_tool", {"hold", "shared", "wait", "Held", "by holder", "300", marker});
  WaitForFile(marker);
  CRegistry key;
  ASSERT_TRUE(key.OpenKey(regShared, "wait", "/", true));
  // The holder's lock is on the file: this write waits for its save,
  // re-reads the file and then proceeds.
  EXPECT_TRUE(key.SetValue("Mine", 1u));
  EXPECT_TRUE(key.regKey()->updating());
  std::string held;
  EXPECT_TRUE(key.QueryValue("Held", held));
  EXPECT_EQ(held, "by holder");
  EXPECT_TRUE(key.CloseKey());
  EXPECT_EQ(holder.Wait(10000), 0);
  uint32_t seq = 0;
  ht::Entries e = ReadHive(file("wait"), &seq);
  EXPECT_EQ(e["/HELD"], "\"by holder\"");
  EXPECT_EQ(e["/MINE"], "1");
  EXPECT_EQ(seq, 2u);
}

TEST_F(HiveProcesses, ChangeBlockedPastTheLimitIsReplayedAtTheNextSave) {
  CEventLog::Initialize((roots.dir / "log").c_str(), "hivetest", "ht");
  std::string marker = roots.dir / "locked";
  tw::ChildProcess holder =
      Start("hive_tool", {"hold", "shared", "late", "Held", "x", "5000", marker});
  WaitForFile(marker);
  CRegistry key;
  ASSERT_TRUE(key.OpenKey(regShared, "late", "/", true));
  EXPECT_TRUE(key.SetValue("Mine", 7));  // kept in memory
  EXPECT_FALSE(key.regKey()->updating());
  EXPECT_FALSE(key.CloseKey());  // still locked: reported, not lost
  std::string log = hmtest::ReadFile(CEventLog::FileNameFor(time(nullptr)));
  EXPECT_NE(log.find("Unable to save settings file " + file("late")), std::string::npos) << log;
  EXPECT_EQ(holder.Wait(20000), 0);
  EXPECT_EQ(ReadHive(file("late")).count("/MINE"), 0u);
  EXPECT_TRUE(CRegistry::flush(regShared, "late"));
  ht::Entries e = ReadHive(file("late"));
  EXPECT_EQ(e["/MINE"], "7");
  EXPECT_EQ(e["/HELD"], "\"x\"");
  CEventLog::Uninitialize();
}

TEST_F(HiveProcesses, KeysCreatedAndDeletedSurviveAnotherProcessSave) {
  ASSERT_EQ(RunToEnd("twreg", {"set", "shared", "keys", "/Old", "Gone", "1"}), 0);
  CRegistry root, created;
  ASSERT_TRUE(root.OpenKey(regShared, "keys", "/", true));
  ASSERT_TRUE(created.CreateKey(regShared, "keys", "/Locations/New", false));
  EXPECT_TRUE(root.DeleteKey("old"));
  // Another process saves the hive meanwhile.
  ASSERT_EQ(RunToEnd("twreg", {"set", "shared", "keys", "/", "Other", "2"}), 0);
  unsigned int other = 0;
  EXPECT_FALSE(root.QueryValue("Other", other));  // reads use memory until we write
  // Our next write re-reads the file and keeps our own changes.
  EXPECT_TRUE(root.SetValue("Mine", 3));
  EXPECT_TRUE(root.QueryValue("Other", other));
  EXPECT_EQ(other, 2u);
  EXPECT_TRUE(root.CloseKey());
  ht::Entries e = ReadHive(file("keys"));
  EXPECT_EQ(e.count("/LOCATIONS/NEW"), 1u);
  EXPECT_EQ(e.count("/LOCATIONS"), 1u);
  EXPECT_EQ(e.count("/OLD"), 0u);
  EXPECT_EQ(e.count("/OLD/GONE"), 0u);
  EXPECT_EQ(e["/OTHER"], "2");
  EXPECT_EQ(e["/MINE"], "3");
  CRegistry locations;
  ASSERT_TRUE(locations.OpenKey(regShared, "keys", "/Locations", false));
  std::string name;
  EXPECT_TRUE(locations.EnumKey(0, name));
  EXPECT_EQ(name, "NEW");
}

TEST_F(HiveProcesses, LoadBlockedByAnotherProcessIsRetriedLater) {
  ASSERT_EQ(RunToEnd("twreg", {"set", "shared", "later", "/", "Port", "2110"}), 0);
  std::string marker = roots.dir / "locked";
  tw::ChildProcess holder =
      Start("hive_tool", {"hold", "shared", "later", "Other", "1", "1500", marker});
  WaitForFile(marker);
  CRegistry key;
  ASSERT_TRUE(key.OpenKey(regShared, "later", "/", false));  // its load finds the file locked
  unsigned int port = 110;
  EXPECT_FALSE(key.QueryValue("Port", port));
  EXPECT_EQ(holder.Wait(20000), 0);
  tw::SleepMs(Hive::kReloadAfterMs + 100);
  EXPECT_TRUE(key.QueryValue("Port", port));  // loaded now, not defaults for life
  EXPECT_EQ(port, 2110u);
}

TEST_F(HiveProcesses, TwregSetAndGet) {
  EXPECT_EQ(RunToEnd("twreg", {"set", "user", "hmpro", "/antivirus", "MaxSpamSize", "100"}), 0);
  EXPECT_EQ(RunToEnd("twreg", {"set", "user", "hmpro", "/antivirus", "Engine", "savi 2"}), 0);
  ht::Entries e = ReadHive(roots.userConfig() + "/hmpro_usr.dat");
  EXPECT_EQ(e["/ANTIVIRUS/MAXSPAMSIZE"], "100");
  EXPECT_EQ(e["/ANTIVIRUS/ENGINE"], "\"savi 2\"");
  EXPECT_EQ(RunToEnd("twreg", {"get", "user", "hmpro", "/antivirus", "nothere"}), 1);
  // Asking a hive that has no file yet makes none.
  EXPECT_EQ(RunToEnd("twreg", {"get", "user", "unseen", "/", "Port"}), 1);
  struct stat st;
  EXPECT_NE(stat((roots.userConfig() + "/unseen_usr.dat").c_str(), &st), 0);
  EXPECT_EQ(RunToEnd("twreg", {"get", "user", "hmpro", "/antivirus", "maxspamsize"}), 0);
  EXPECT_EQ(RunToEnd("twreg", {"set", "nowhere", "hmpro", "/", "A", "1"}), 2);
  EXPECT_EQ(RunToEnd("twreg", {"set", "system", "hmpro", "/", "SharedMode", "1"}), 0);
  EXPECT_EQ(ReadHive(roots.commonConfig() + "/hmpro_sys.dat")["/SHAREDMODE"], "1");
  EXPECT_EQ(RunToEnd("twreg", {"set", "global", "g", "/", "A", "-1"}), 0);
  EXPECT_EQ(ReadHive(roots.globalConfig() + "/g_sys.dat")["/A"], "\"-1\"");
}
