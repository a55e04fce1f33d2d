// What firstrun does before its wizard, on scratch folders: the marker
// files, the data root and the settings collection, the settings file
// seeded from default.dat and never replaced, the rules folder brought up
// to date by modification time, "user.jqr" made to exist; and a program
// folder without default.dat, an unreadable rules folder and a data root
// that cannot be made, each told to the user and never a crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "appvalues.h"
#include "registry.h"
#include "settings_roots.h"
#include "testsupport.h"
#include "usersetup.h"

namespace fs = std::filesystem;

namespace {

class UserSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(program + "/rules");
    hmtest::WriteFile(program + "/default.dat", "1\r\n\"/\"\r\n\"/LISTENPORT\" = 1110\r\n~\r\n");
  }
  // A file with a modification time (seconds since the epoch).
  static void WriteAt(const std::string& path, const std::string& text, time_t when) {
    hmtest::WriteFile(path, text);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  bool SharedModeStored(bool& shared) {
    CRegistry key;
    if (!key.OpenKey(regSystem, "hmpro", "/", false)) return false;
    bool ok = key.QueryValue("SharedMode", shared);
    key.CloseKey();
    return ok;
  }

  SettingsRoots roots;
  hmtest::TempDir programDir;
  std::string program = programDir.path();
};

}  // namespace

TEST_F(UserSetupTest, MarkerFilesChooseTheData) {
  struct Case {
    const char* what;
    bool sharedMarker, userMarker;
    bool shared;
  } cases[] = {
      {"no marker: per user", false, false, false},
      {"shared.txt: shared", true, false, true},
      {"user.txt: per user", false, true, false},
      {"both: first 1, then 0, per user", true, true, false},
  };
  for (const Case& c : cases) {
    SettingsRoots fresh;
    if (c.sharedMarker) hmtest::WriteFile(program + "/shared.txt", "");
    if (c.userMarker) hmtest::WriteFile(program + "/user.txt", "");
    UserSetup s = PrepareUserSetup(program);
    EXPECT_EQ(s.shared, c.shared) << c.what;
    EXPECT_EQ(s.collection, c.shared ? regShared : regUser) << c.what;
    EXPECT_EQ(SettingsCollection, s.collection) << c.what;
    EXPECT_EQ(s.dataRoot, c.shared ? fresh.common + "/Hollowmere Pro" : fresh.userRoot() + "/Hollowmere Pro")
        << c.what;
    EXPECT_EQ(DataRoot, s.dataRoot) << c.what;
    EXPECT_FALSE(fs::exists(program + "/shared.txt")) << c.what;
    EXPECT_FALSE(fs::exists(program + "/user.txt")) << c.what;
    bool stored = false;
    EXPECT_EQ(SharedModeStored(stored), c.sharedMarker || c.userMarker) << c.what;
    EXPECT_EQ(stored, c.shared) << c.what;
    EXPECT_TRUE(s.problems.empty()) << c.what << ": " << s.problems.front();
    // The seeded settings file is the collection's file of "hmpro".
    std::string seeded = c.shared ? fresh.commonConfig() + "/hmpro_usr.dat" : fresh.userConfig() + "/hmpro_usr.dat";
    EXPECT_EQ(hmtest::ReadFile(seeded), hmtest::ReadFile(program + "/default.dat")) << c.what;
  }
}

TEST_F(UserSetupTest, SettingsFileIsSeededOnceAndNeverReplaced) {
  UserSetup first = PrepareUserSetup(program);
  EXPECT_EQ(first.seed, SeedResult::Seeded);
  std::string file = roots.userConfig() + "/hmpro_usr.dat";
  const std::string mine = "1\r\n\"/\"\r\n\"/LISTENPORT\" = 2110\r\n~\r\n";
  hmtest::WriteFile(file, mine);
  UserSetup second = PrepareUserSetup(program);
  EXPECT_EQ(second.seed, SeedResult::Kept);
  EXPECT_EQ(hmtest::ReadFile(file), mine);
}

TEST_F(UserSetupTest, ProgramFolderWithoutDefaultDat) {
  fs::remove(program + "/default.dat");
  UserSetup s = PrepareUserSetup(program);
  EXPECT_EQ(s.seed, SeedResult::NoSource);
  ASSERT_EQ(s.problems.size(), 1u);
  EXPECT_NE(s.problems[0].find("default.dat"), std::string::npos) << s.problems[0];
  EXPECT_FALSE(fs::exists(roots.userConfig() + "/hmpro_usr.dat"));
  // The rest still runs.
  EXPECT_TRUE(fs::exists(s.dataRoot + "/rules/user.jqr"));
}

TEST_F(UserSetupTest, RulesFolderUpToDateByModificationTime) {
  const time_t t = 1700000000;
  const std::string data = roots.userRoot() + "/Hollowmere Pro/rules";
  fs::create_directories(data);
  struct Case {
    const char* name;
    const char* programText;  // null: not in the program's folder
    time_t programTime;
    const char* dataText;     // null: not in the data folder
    time_t dataTime;
    const char* after;
  } cases[] = {
      {"system.jqr", "program", t, "data", t, "program"},             // equal time: overwritten
      {"junksift.inc", "program", t, "data", t - 60, "program"},      // older: overwritten
      {"Spam Header Patterns.sls", "program", t, "data", t + 60, "data"},  // newer: kept
      {"Common Spam Body Words.swd", "program", t, nullptr, 0, "program"},  // missing: copied
      {"extra.sls", nullptr, 0, "data", t - 60, "data"},              // only in the data folder: left
      // The user's own lists are copied while missing, and never replaced.
      {"My Personal Addresses.lst", "program", t, nullptr, 0, "program"},
      {"Mine.lst", "program", t, "data", t - 60, "data"},
      {"Mine.wrd", "program", t, "data", t, "data"},
  };
  for (const Case& c : cases) {
    if (c.programText) WriteAt(program + "/rules/" + c.name, c.programText, c.programTime);
    if (c.dataText) WriteAt(data + "/" + c.name, c.dataText, c.dataTime);
  }
  fs::create_directory(program + "/rules/a folder");
  hmtest::WriteFile(data + "/user.jqr", "#rule \"mine\"\r\n#endrule\r\n");

  UserSetup s = PrepareUserSetup(program);
  EXPECT_TRUE(s.problems.empty()) << s.problems.front();
  for (const Case& c : cases) EXPECT_EQ(hmtest::ReadFile(data + "/" + c.name), c.after) << c.name;
  // A copy keeps the program file's time.
  EXPECT_EQ(fs::last_write_time(data + "/system.jqr"), fs::last_write_time(program + "/rules/system.jqr"));
  EXPECT_FALSE(fs::exists(data + "/a folder"));
  // An existing user.jqr keeps its content.
  EXPECT_EQ(hmtest::ReadFile(data + "/user.jqr"), "#rule \"mine\"\r\n#endrule\r\n");
}

TEST_F(UserSetupTest, UserRuleFileIsMadeEmpty) {
  UserSetup s = PrepareUserSetup(program);
  std::string path = s.dataRoot + "/rules/user.jqr";
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(UserSetupTest, ProgramRulesFolderMissingOrNoFolder) {
  fs::remove_all(program + "/rules");
  hmtest::WriteFile(program + "/rules", "not a folder");
  UserSetup s = PrepareUserSetup(program);
  EXPECT_TRUE(s.problems.empty());  // nothing to copy is passed over
  EXPECT_TRUE(fs::exists(s.dataRoot + "/rules/user.jqr"));
}

TEST_F(UserSetupTest, DataRootThatCannotBeMadeIsTold) {
  // The maker's folder is a file: nothing can be made below it (whoever
  // runs the test, root included).
  fs::create_directories(roots.appData);
  hmtest::WriteFile(roots.userRoot(), "in the way");
  UserSetup s = PrepareUserSetup(program);
  ASSERT_EQ(s.problems.size(), 1u);
  EXPECT_NE(s.problems[0].find("could not be created or is not writable"), std::string::npos) << s.problems[0];
  EXPECT_EQ(hmtest::ReadFile(roots.userRoot()), "in the way");
}

TEST_F(UserSetupTest, RulesFolderThatIsAFileIsTold) {
  const std::string root = roots.userRoot() + "/Hollowmere Pro";
  fs::create_directories(root);
  hmtest::WriteFile(root + "/rules", "in the way");
  hmtest::WriteFile(program + "/rules/system.jqr", "program");
  UserSetup s = PrepareUserSetup(program);
  ASSERT_EQ(s.problems.size(), 1u);
  EXPECT_NE(s.problems[0].find("rules folder"), std::string::npos) << s.problems[0];
  EXPECT_EQ(hmtest::ReadFile(root + "/rules"), "in the way");
}

TEST_F(UserSetupTest, ConfigShortcutIsRemoved) {
  hmtest::TempDir folder;
  hmtest::WriteFile(folder / "Hollowmere Pro Config.desktop", "[Desktop Entry]\n");
  hmtest::WriteFile(folder / "Hollowmere Pro.desktop", "[Desktop Entry]\n");
  RemoveConfigShortcut(folder.path());
  EXPECT_FALSE(fs::exists(folder / "Hollowmere Pro Config.desktop"));
  EXPECT_TRUE(fs::exists(folder / "Hollowmere Pro.desktop"));
  RemoveConfigShortcut("");  // no folder named: nothing
}
