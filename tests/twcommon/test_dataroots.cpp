// Data roots from the environment, the shared-data flag, message numbers
// and the system information.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>
#include <sys/stat.h>

#include "dataroots.h"
#include "hivetext.h"
#include "platform/paths.h"
#include "registry.h"
#include "settings_roots.h"
#include "sysinfo.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

class DataRoots : public ::testing::Test {
 protected:
  SettingsRoots roots;
  char buf[tw::kMaxPath];
};

TEST_F(DataRoots, UserRootFromXdg) {
  EXPECT_STREQ(getAppDataRoot("Hollowmere Pro", buf, sizeof buf, false),
               (roots.userRoot() + "/Hollowmere Pro").c_str());
  EXPECT_FALSE(IsFolder(roots.userRoot()));
  EXPECT_EQ(getAppDataRoot("Hollowmere Pro", buf, sizeof buf, true), buf);
  EXPECT_TRUE(IsFolder(roots.userRoot() + "/Hollowmere Pro"));
  EXPECT_STREQ(getAppDataRoot("", buf, sizeof buf, true), roots.userRoot().c_str());
}

TEST_F(DataRoots, UserWithoutApplicationDataGetsCommonRoot) {
  hmtest::ScopedEnv noXdg("XDG_DATA_HOME", nullptr);
  hmtest::ScopedEnv noHome("HOME", nullptr);
  EXPECT_STREQ(getAppDataRoot("", buf, sizeof buf, true), roots.common.c_str());
  EXPECT_STREQ(getAppDataRoot("Hollowmere Pro", buf, sizeof buf, false),
               (roots.common + "/Hollowmere Pro").c_str());
  // The user collection then lives beside the shared one.
  CRegistry key;
  ASSERT_TRUE(key.OpenKey(regUser, "fallback", "/", true));
  EXPECT_TRUE(IsFolder(roots.commonConfig()));
}

TEST_F(DataRoots, CommonRootAlwaysCreated) {
  EXPECT_STREQ(getAppCommonDataRoot("Hollowmere Pro", buf, sizeof buf),
               (roots.common + "/Hollowmere Pro").c_str());
  EXPECT_TRUE(IsFolder(roots.common + "/Hollowmere Pro"));
}

TEST_F(DataRoots, GlobalRootTakenUnchanged) {
  EXPECT_STREQ(getAppGlobalDataRoot("Hollowmere Pro", buf, sizeof buf), roots.global.c_str());
  EXPECT_STREQ(getAppGlobalDataRoot("", buf, sizeof buf), roots.global.c_str());
  EXPECT_FALSE(IsFolder(roots.global));
}

TEST_F(DataRoots, TooSmallBufferGivesEmptyPath) {
  char small[8] = "xxxxxxx";
  EXPECT_STREQ(getAppCommonDataRoot("Hollowmere Pro", small, sizeof small), "");
  EXPECT_STREQ(GetRootPath(small, sizeof small) == 0 ? small : "?", "");
}

TEST_F(DataRoots, SharedUserFlag) {
  EXPECT_FALSE(isSharedUserData());
  EXPECT_TRUE(setSharedUserData(true));
  EXPECT_TRUE(isSharedUserData());
  EXPECT_FALSE(setSharedUserData(false));
  EXPECT_FALSE(isSharedUserData());
}

TEST_F(DataRoots, MessageNumbers) {
  EXPECT_EQ(GetNextId(), 1);
  EXPECT_EQ(GetNextId(), 2);
  std::string file = roots.commonConfig() + "/global_sys.dat";
  // One save reserved a block: the file holds its highest number.
  EXPECT_NE(hmtest::ReadFile(file).find("\"/NEXTID\" = 64\r\n"), std::string::npos);
  EXPECT_EQ(GetNextId(), 3);  // from memory
  EXPECT_NE(hmtest::ReadFile(file).find("\"/NEXTID\" = 64\r\n"), std::string::npos);
  EXPECT_EQ(wiseRegSetVal(0, "global", "/", "NextId", 1048575), 1);
  EXPECT_EQ(GetNextId(), 0);  // the 1048576th number
  EXPECT_EQ(GetNextId(), 1);
  EXPECT_EQ(wiseRegSetVal(0, "global", "/", "NextId", 2147483647), 1);
  EXPECT_EQ(GetNextId(), 0);  // wraps without overflow
  EXPECT_EQ(GetNextId(), 1);
}

TEST_F(DataRoots, ThreadsDrawDistinctNumbersWithOneSavePerBlock) {
  // 3200 numbers: blocks of 64, 128, 256, 512, then 1024 each (seven).
  constexpr int kThreads = 8, kEach = 400;
  std::vector<std::vector<int>> drawn(kThreads);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&drawn, t] {
        for (int i = 0; i < kEach; ++i) drawn[t].push_back(GetNextId());
      });
    for (std::thread& t : threads) t.join();
  }
  std::set<int> all;
  for (const std::vector<int>& ids : drawn) {
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kThreads * kEach);  // one process: no number skipped
  uint32_t seq = 0;
  tw::hivetext::Entries entries;
  tw::hivetext::Parse(hmtest::ReadFile(roots.commonConfig() + "/global_sys.dat"), seq, entries);
  EXPECT_EQ(entries["/NEXTID"], "4032");
  EXPECT_EQ(seq, 7u);  // the file's sequence number counts its saves: one per block
}

// A process that hands out its whole block reserves twice as many next
// time, up to 1024; a block taken away (the counter set by hand) starts
// again at 64.
TEST_F(DataRoots, BlocksGrowWhileAProcessDrawsThemAll) {
  const std::string file = roots.commonConfig() + "/global_sys.dat";
  auto reserved = [&] {
    uint32_t seq = 0;
    tw::hivetext::Entries entries;
    tw::hivetext::Parse(hmtest::ReadFile(file), seq, entries);
    return entries["/NEXTID"];
  };
  const std::pair<int, const char*> steps[] = {
      {1, "64"}, {64, "64"}, {65, "192"}, {192, "192"}, {193, "448"}, {449, "960"}, {961, "1984"}, {1985, "3008"},
  };
  int drawn = 0;
  for (const auto& [upTo, top] : steps) {
    while (drawn < upTo) EXPECT_EQ(GetNextId(), ++drawn);
    EXPECT_EQ(reserved(), top) << "after " << upTo;
  }
  EXPECT_EQ(wiseRegSetVal(0, "global", "/", "NextId", 5000), 1);
  EXPECT_EQ(GetNextId(), 5001);
  EXPECT_EQ(reserved(), "5064");
}

TEST_F(DataRoots, MessageNumberThatCannotBeSavedIsNotHandedOut) {
  ASSERT_TRUE(tw::MakeFolders(roots.commonConfig() + "/global_sys.dat"));  // not a file
  EXPECT_EQ(GetNextId(), -1);
}

TEST(SystemInfo, Answers) {
  char buf[tw::kMaxPath];
  EXPECT_EQ(GetRootPath(buf, sizeof buf), 0);
  std::string bin = hmtest::BinPath("");
  EXPECT_EQ(std::string(buf) + "/", bin);
  EXPECT_TRUE(IsWindowsNT());
  ASSERT_NE(GetOpenSa(), nullptr);
  EXPECT_EQ(GetOpenSa()->mode, 0666u);
  EXPECT_FALSE(GetOpenSa()->bInheritHandle);
  EXPECT_TRUE(std::regex_match(GetOSVersionString(),
                               std::regex(R"(\S.* \d+\.\d+ build \d+ ?.*)")))
      << GetOSVersionString();
  EXPECT_GE(GetCSDLevel(), 0);
}

TEST(SystemInfo, CSDLevelRule) {
  struct Case {
    const char* text;
    int level;
  } cases[] = {{"Service Pack 3", 3}, {"", 0}, {"no digits", 0}, {"18-amd64", 18},
               {"SP12a", 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tw::CSDLevelOf(c.text), c.level);
  }
}
