// A rating band's Actions without a display: defaults, the caption,
// band 1 always letting messages through, which controls are enabled,
// the folder check and what OK writes and registers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "actionsmodel.h"
#include "appvalues.h"
#include "folderpick.h"
#include "registry.h"
#include "settings_roots.h"

namespace {

// Each test gets a temporary data folder with an archive subfolder inside it; archive is built
// from data, so it must stay declared after data, since members are initialised in declaration
// order.
class Actions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings go to the user collection, and the archive folder is created here so that tests
    // expecting Saved can point archivePath at a folder that exists.
    SettingsCollection = regUser;
    ::mkdir(archive.c_str(), 0700);
  }
  template <typename T>
  void Store(const char* name, T value) {
    // Writes one value at the root of the hmpro key; a failed assertion here returns from this
    // helper only, and the test goes on.
    ASSERT_TRUE(hmtest::StoreUserSetting("hmpro", "/", name, value));
  }
  template <typename T>
  bool Read(const char* hive, const char* path, const char* name, T& value) {
    // Answers false when the value was never stored, which is how a test shows that Save wrote
    // nothing.
    return hmtest::ReadUserSetting(hive, path, name, value);
  }
  SettingsRoots roots;
  hmtest::TempDir data;
  std::string archive = data / "mine";
};

// The caption shows the lower bound one tenth up for every band but band 1, so neighbouring bands
// never show the same number: band 3 from 2.3 to 7.5 reads 2.4 to 7.5.
TEST_F(Actions, Captions) {
  struct Case {
    int band;
    float lower, upper;
    const char* caption;
  } cases[] = {
      {1, 0.0f, 2.0f, "Actions - Rating 0.0 to 2.0"},
      {2, 2.0f, 4.0f, "Actions - Rating 2.1 to 4.0"},
      {3, 4.0f, 6.0f, "Actions - Rating 4.1 to 6.0"},
      {4, 6.0f, 8.0f, "Actions - Rating 6.1 to 8.0"},
      {5, 8.0f, 10.0f, "Actions - Rating 8.1 to 10.0"},
      {3, 2.3f, 7.5f, "Actions - Rating 2.4 to 7.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(ActionsModel(c.band, c.lower, c.upper, "/d").Caption(), c.caption);
}

TEST_F(Actions, DefaultsWhenNothingStored) {
  ActionsModel m(3, 4.0f, 6.0f, data.path());
  m.Load();
  const auto& v = m.values();
  EXPECT_TRUE(v.allowThrough);
  EXPECT_TRUE(v.modifySubject);
  EXPECT_EQ(v.subjectMacro, "SPAM - %%SUBJECT%%");
  EXPECT_TRUE(v.archive);
  // The default archive folder is the constructor's folder with archive/rating and the band number
  // appended.
  EXPECT_EQ(v.archivePath, data / "archive/rating3");
  EXPECT_FALSE(v.collectionEmail);
}

TEST_F(Actions, BandOneAlwaysAllowsThrough) {
  // Band 1 ignores a stored 0 and keeps its box disabled, while band 2 takes the same stored 0 as
  // it is.
  Store("AllowThrough1", 0);
  Store("AllowThrough2", 0);
  ActionsModel one(1, 0.0f, 2.0f, data.path());
  one.Load();
  EXPECT_TRUE(one.values().allowThrough);
  EXPECT_FALSE(one.AllowThroughEnabled());
  ActionsModel two(2, 2.0f, 4.0f, data.path());
  two.Load();
  EXPECT_FALSE(two.values().allowThrough);
  EXPECT_TRUE(two.AllowThroughEnabled());

  one.values().allowThrough = false;  // whatever the box says
  // Save checks the folder before writing, so an existing folder is needed to get Saved.
  one.values().archivePath = archive;
  ASSERT_EQ(one.Save(), ActionsModel::SaveResult::Saved);
  int allow = 0;
  ASSERT_TRUE(Read("hmpro", "/", "AllowThrough1", allow));
  // Band 1 is stored as 1 even though the value was set to false.
  EXPECT_EQ(allow, 1);
}

// The cases spell out the rules: the folder follows archive alone, the subject box follows
// allowThrough, and the template needs both allowThrough and modifySubject; band 2 keeps band 1's
// forced allowThrough out of the way.
TEST_F(Actions, EnabledControls) {
  struct Case {
    bool allow, subject, archive;
    bool folder, templ, subjectBox;
  } cases[] = {
      {true, true, true, true, true, true},   {true, false, true, true, false, true},
      {false, true, true, true, false, false}, {true, true, false, false, true, true},
      {false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    ActionsModel m(2, 2.0f, 4.0f, "/d");
    m.values().allowThrough = c.allow;
    m.values().modifySubject = c.subject;
    m.values().archive = c.archive;
    EXPECT_EQ(m.FolderEnabled(), c.folder);
    EXPECT_EQ(m.SubjectTemplateEnabled(), c.templ);
    EXPECT_EQ(m.ModifySubjectEnabled(), c.subjectBox);
  }
}

// Each setting is stored under its name with the band number appended, flags as 0 or 1, and Save
// also writes a Locations entry for the band with the archive folder, its display name and icon 7.
TEST_F(Actions, OkWritesAllSixAndRegistersTheArea) {
  Store("SubjectMacro4", std::string("old"));
  ActionsModel m(4, 6.0f, 8.0f, data.path());
  m.Load();
  EXPECT_EQ(m.values().subjectMacro, "old");
  auto& v = m.values();
  v.allowThrough = false;
  v.modifySubject = false;
  v.subjectMacro = "[junk] %%SUBJECT%%";
  v.archive = true;
  v.archivePath = archive + "/";
  v.collectionEmail = true;
  ASSERT_EQ(m.Save(), ActionsModel::SaveResult::Saved);

  int i = -1;
  std::string s;
  ASSERT_TRUE(Read("hmpro", "/", "Archive4", i));
  EXPECT_EQ(i, 1);
  ASSERT_TRUE(Read("hmpro", "/", "Subject4", i));
  EXPECT_EQ(i, 0);
  ASSERT_TRUE(Read("hmpro", "/", "CollectionEmail4", i));
  EXPECT_EQ(i, 1);
  ASSERT_TRUE(Read("hmpro", "/", "AllowThrough4", i));
  EXPECT_EQ(i, 0);
  ASSERT_TRUE(Read("hmpro", "/", "SubjectMacro4", s));
  EXPECT_EQ(s, "[junk] %%SUBJECT%%");
  ASSERT_TRUE(Read("hmpro", "/", "ArchivePath4", s));
  EXPECT_EQ(s, archive + "/");

  ASSERT_TRUE(Read("twmsgvwr", "/Locations/Hollowmere Pro/Rating Band 4", "Data", s));
  EXPECT_EQ(s, archive + "/");
  ASSERT_TRUE(Read("twmsgvwr", "/Locations/Hollowmere Pro/Rating Band 4", "DisplayName", s));
  EXPECT_EQ(s, "Rating Band 4");
  ASSERT_TRUE(Read("twmsgvwr", "/Locations/Hollowmere Pro/Rating Band 4", "Icon", i));
  EXPECT_EQ(i, 7);
}

// A missing folder, a plain file, an empty path and a file with a slash appended are all refused,
// and a refused Save writes nothing, so Archive2 stays absent.
TEST_F(Actions, RefusedFolderWritesNothing) {
  std::string file = data / "plain";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  for (const std::string& folder : {data / "missing", file, std::string(), file + "/"}) {
    ActionsModel m(2, 2.0f, 4.0f, data.path());
    m.values().archivePath = folder;
    m.values().archive = false;  // checked whether or not archive is set
    EXPECT_EQ(m.Save(), ActionsModel::SaveResult::FolderInaccessible) << folder;
  }
  int i = 0;
  EXPECT_FALSE(Read("hmpro", "/", "Archive2", i));
}

TEST(FolderPick, Texts) {
  hmtest::TempDir dir;
  std::string sub = dir / "sub";
  ::mkdir(sub.c_str(), 0700);
  struct Case {
    std::string text, initial;
  } cases[] = {
      {sub, sub}, {sub + "/", sub}, {sub + "//", sub}, {dir / "nowhere", ""}, {"", ""}, {"/", "/"},
  };
  // An existing folder comes back without its trailing slashes, a missing or empty path as an
  // empty string, and the root keeps its one slash.
  for (const Case& c : cases) EXPECT_EQ(ValidateFolder(c.text), c.initial) << c.text;
  EXPECT_EQ(WithTrailingSlash("/a/b"), "/a/b/");
  EXPECT_EQ(WithTrailingSlash("/a/b/"), "/a/b/");
  EXPECT_EQ(WithTrailingSlash(""), "");
}

TEST(FolderPick, Accessible) {
  hmtest::TempDir dir;
  std::string sub = dir / "sub", locked = dir / "locked";
  ::mkdir(sub.c_str(), 0700);
  ::mkdir(locked.c_str(), 0500);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_TRUE(FolderAccessible(sub));
  EXPECT_TRUE(FolderAccessible(sub + "/"));
  EXPECT_FALSE(FolderAccessible(dir / "none"));
  EXPECT_FALSE(FolderAccessible(""));
  // The root user passes permission checks, so the read-only folder is checked only for other
  // users.
  if (::geteuid() != 0) {
    EXPECT_FALSE(FolderAccessible(locked));
  }
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(cwd, after);  // the check never changes the current folder
  ::chmod(locked.c_str(), 0700);
}

}  // namespace
