// Data roots from the environment, the shared-data flag, message numbers
// and the system information.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "dataroots.h"
#include "hive.h"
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

unsigned ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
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
  // The user's data (settings, rules and lists, log, archive) is the
  // user's alone: nobody else may enter the folders.
  EXPECT_EQ(ModeOf(roots.userRoot()), 0700u);
  EXPECT_EQ(ModeOf(roots.userRoot() + "/Hollowmere Pro"), 0700u);
}

// A data folder an older version left open to others is closed at start;
// one already closed, or missing, is left as it is.
TEST(PrivateFolders, OpenFoldersAreClosedToOthers) {
  hmtest::TempDir dir;
  struct Case {
    const char* what;
    unsigned mode;  // 0: no such folder
    tw::FolderClosing result;
    unsigned after;
  } cases[] = {
      {"made by an older version", 0755, tw::FolderClosing::Closed, 0700},
      {"open to its group", 0770, tw::FolderClosing::Closed, 0700},
      {"owner read-only, others may read", 0555, tw::FolderClosing::Closed, 0500},
      {"already closed", 0700, tw::FolderClosing::Kept, 0700},
      {"missing", 0, tw::FolderClosing::Missing, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = dir / std::to_string(++n);
    if (c.mode) {
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    }
    unsigned was = 0;
    EXPECT_EQ(tw::CloseFolderToOthers(folder, &was), c.result);
    EXPECT_EQ(ModeOf(folder), c.after);
    if (c.result == tw::FolderClosing::Closed) {
      EXPECT_EQ(was, c.mode);
    }
    chmod(folder.c_str(), 0700);
  }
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

// A shared install owned by root (or on a read-only medium): a user who
// cannot make or write the installation's common root keeps the
// machine-wide settings (the message numbers among them) in a folder of
// the user's own, and collects as with a per-user install.
TEST(CommonRoot, NotWritableByTheUserFallsBackToTheUsersOwn) {
  hmtest::TempDir dir;
  struct Case {
    const char* what;
    std::string common;  // the installation's common root
    unsigned parentMode;  // of its folder, 0 to leave it
    bool own;             // the user's own root is taken
  } cases[] = {
      {"writable", dir / "prog1/Application Data", 0, false},
      {"cannot be made (a file stands in the way)", dir / "file/Application Data", 0, true},
      {"program folder read-only", dir / "prog2/Application Data", 0555, geteuid() != 0},
      {"made earlier, now read-only", dir / "prog3/Application Data", 0, geteuid() != 0},
  };
  hmtest::WriteFile(dir / "file", "x");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string xdg = dir / ("xdg" + std::to_string(++n));
    hmtest::ScopedEnv xdgEnv("XDG_DATA_HOME", xdg.c_str());
    hmtest::ScopedEnv commonEnv("HOLLOWMERE_COMMON_ROOT", c.common.c_str());
    std::string parent = c.common.substr(0, c.common.rfind('/'));
    if (c.common.find("/file/") == std::string::npos) tw::MakeFolders(parent);
    if (c.parentMode) chmod(parent.c_str(), c.parentMode);
    if (std::string(c.what).find("made earlier") != std::string::npos) {
      tw::MakeFolders(c.common);
      chmod(c.common.c_str(), 0555);
    }
    const std::string own = xdg + "/Tarnwick Ltd/Application Data";
    char buf[tw::kMaxPath];
    EXPECT_STREQ(getAppCommonDataRoot("", buf, sizeof buf), (c.own ? own : c.common).c_str());
    EXPECT_EQ(tw::CommonRootIsUsersOwn(), c.own);
    // Message numbers are drawn and saved there.
    EXPECT_EQ(GetNextId(), 1);
    EXPECT_NE(ModeOf((c.own ? own : c.common) + "/config/global_sys.dat"), 0u);
    if (c.own) {
      EXPECT_EQ(ModeOf(own), 0700u);
    }
    chmod(parent.c_str(), 0755);
    chmod(c.common.c_str(), 0755);
  }
}

TEST_F(DataRoots, MessageNumberThatCannotBeSavedIsNotHandedOut) {
  ASSERT_TRUE(tw::MakeFolders(roots.commonConfig() + "/global_sys.dat"));  // not a file
  EXPECT_EQ(GetNextId(), -1);
}

// Settings that cannot be saved are told once: one log line in words and
// one call of the program's handler, however many saves fail after it.
// Once means once a process: the check runs in a fresh process of its own
// (the binary started again for this test alone), whatever ran before.
TEST_F(DataRoots, SettingsThatCannotBeSavedAreToldOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(tw::MakeFolders(roots.commonConfig() + "/global_sys.dat"));  // not a file
  const std::string config = roots.commonConfig();
  auto check = [&] {
    std::vector<std::pair<std::string, std::string>> told;
    Hive::SetUnsavedHandler([&](const std::string& folder, const std::string& reason) { told.emplace_back(folder, reason); });
    for (int i = 0; i < 5; ++i)
      if (GetNextId() != -1) _exit(1);
    Hive::SetUnsavedHandler(nullptr);
    if (told.size() != 1) _exit(2);
    if (told[0].first != config || told[0].second != strerror(EISDIR)) _exit(3);
    size_t lines = 0;
    for (const std::string& line : Hive::TakeUnloggedLines())
      if (line.find("Settings cannot be saved in " + config + " (" + strerror(EISDIR) + ")") == 0) ++lines;
    _exit(lines == 1 ? 0 : 4);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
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
