// FolderWatch: files made, written, renamed and removed are noticed at the
// next look, through inotify and through the polling fall-back; a folder
// that appears later is watched from then on.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folderwatch.h"
#include "testsupport.h"

namespace {

// Opens for appending in binary, so each call grows the file; the stream closes when the function
// returns, so the bytes are on disk before the next Look.
void Append(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

}  // namespace

TEST(FolderWatch, ChangesOfEveryKind) {
  // Both back-ends run the same sequence: a new file, a write, a rename and a removal each give
  // one report, and the Look after them gives None, so a change is reported once.
  for (bool polling : {false, true}) {
    SCOPED_TRACE(polling ? "polling" : "inotify");
    hmtest::TempDir dir;
    hmtest::WriteFile(dir / "hm261214.log", "x\n");
    tw::FolderWatch watch;
    watch.Watch(dir.path(), polling);
    EXPECT_EQ(watch.polling(), polling);
    // A file that existed before Watch is not a change.
    EXPECT_EQ(watch.Look(), tw::FolderChange::None);
    hmtest::WriteFile(dir / "hm261215.log", "");
    EXPECT_EQ(watch.Look(), tw::FolderChange::Names);
    EXPECT_EQ(watch.Look(), tw::FolderChange::None);
    // Polling compares times and sizes: a write that changes the size.
    Append(dir / "hm261215.log", "a line\n");
    EXPECT_EQ(watch.Look(), tw::FolderChange::Content);
    ASSERT_EQ(std::rename((dir / "hm261215.log").c_str(), (dir / "other").c_str()), 0);
    EXPECT_EQ(watch.Look(), tw::FolderChange::Names);
    ASSERT_EQ(::unlink((dir / "other").c_str()), 0);
    EXPECT_EQ(watch.Look(), tw::FolderChange::Names);
    EXPECT_EQ(watch.Look(), tw::FolderChange::None);
  }
}

// The folder does not exist when the watch starts; Look then gives None, and once the folder is
// made its new files are reported like any others.
TEST(FolderWatch, AFolderThatAppearsLater) {
  for (bool polling : {false, true}) {
    SCOPED_TRACE(polling ? "polling" : "inotify");
    hmtest::TempDir dir;
    tw::FolderWatch watch;
    watch.Watch(dir / "log", polling);
    EXPECT_EQ(watch.Look(), tw::FolderChange::None);
    ASSERT_EQ(::mkdir((dir / "log").c_str(), 0700), 0);
    hmtest::WriteFile(dir / "log/hm261215.log", "");
    EXPECT_EQ(watch.Look(), tw::FolderChange::Names);
    hmtest::WriteFile(dir / "log/hm261216.log", "");
    EXPECT_EQ(watch.Look(), tw::FolderChange::Names);
  }
}

TEST(FolderWatch, NamesTheFilesThatChanged) {
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "a.txt", "x\n");
  hmtest::WriteFile(dir / "b.txt", "x\n");
  tw::FolderWatch watch;
  watch.Watch(dir.path());
  ASSERT_FALSE(watch.polling());
  // A first look with nothing changed names no file.
  EXPECT_EQ(watch.LookNames().change, tw::FolderChange::None);
  Append(dir / "b.txt", "more\n");
  Append(dir / "b.txt", "more\n");
  hmtest::WriteFile(dir / "c.txt", "");
  tw::FolderChanges found = watch.LookNames();
  EXPECT_EQ(found.change, tw::FolderChange::Names);
  EXPECT_FALSE(found.everything);
  // Two appends to b.txt name it once; a created file is named too.
  EXPECT_EQ(found.names, (std::vector<std::string>{"b.txt", "c.txt"}));
  ASSERT_EQ(std::rename((dir / "c.txt").c_str(), (dir / "a.txt").c_str()), 0);
  found = watch.LookNames();
  // A rename names both the old and the new name.
  EXPECT_EQ(found.names, (std::vector<std::string>{"a.txt", "c.txt"}));
  EXPECT_TRUE(watch.LookNames().names.empty());

  // The polling form cannot say which: every change is everything.
  tw::FolderWatch polled;
  polled.Watch(dir.path(), true);
  // Without a change even the polling form reports no everything.
  EXPECT_FALSE(polled.LookNames().everything);
  Append(dir / "a.txt", "more\n");
  found = polled.LookNames();
  EXPECT_TRUE(found.everything);
  EXPECT_TRUE(found.names.empty());
}
