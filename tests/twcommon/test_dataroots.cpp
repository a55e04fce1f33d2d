// Data roots from the environment, the shared-data flag, message numbers
// and the system information.
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

#include "dataroots.h"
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
  EXPECT_NE(hmtest::ReadFile(file).find("\"/NEXTID\" = 2\r\n"), std::string::npos);
  EXPECT_EQ(wiseRegSetVal(0, "global", "/", "NextId", 1048575), 1);
  EXPECT_EQ(GetNextId(), 0);  // the 1048576th number
  EXPECT_EQ(GetNextId(), 1);
  EXPECT_EQ(wiseRegSetVal(0, "global", "/", "NextId", 2147483647), 1);
  EXPECT_EQ(GetNextId(), 0);  // wraps without overflow
  EXPECT_EQ(GetNextId(), 1);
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
