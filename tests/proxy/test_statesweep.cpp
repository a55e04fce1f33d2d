// The start-up sweep of the state folder: spool files no state file names,
// download and rewrite leftovers and dead sessions' logs go; what a state
// file names, and anything else, stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "appvalues.h"
#include "keptfiles.h"
#include "statesweep.h"
#include "testsupport.h"

namespace {

using hmtest::ListDir;
using hmtest::WriteFile;

class StateSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "state");
    DataRoot = dir.path();
  }
  void TearDown() override { DataRoot.clear(); }
  std::string State(const std::string& name) { return dir / ("state/" + name); }

  hmtest::TempDir dir;
};

TEST_F(StateSweep, RemovesWhatNoStateFileNames) {
  WriteFile(State("alice@pop.example.test.dat"), "uid-1 0a1b2 1\r\nuid-2 0c3d4 0 40\r\n");
  WriteFile(State("bob@other.test.dat"), "uid-9 0e5f6 0\r\n");
  struct Row {
    const char* name;
    bool stays;
    const char* why;
  } rows[] = {
      {"msg0a1b2.msg", true, "named by alice's state file"},
      {"msg0c3d4.msg", true, "named with the bytes added to its header"},
      {"msg0e5f6.msg", true, "named by bob's state file"},
      {"msg99999.msg", false, "a spool file or report of a session that died"},
      {"msg0a1b2.msg_whole", false, "a whole-message download that never ended"},
      {"msg0a1b2.msg_temp", false, "a subject rewrite that never ended"},
      {"msg0a1b2.msg_vtmp", false, "a virus scan's cleaned copy that never took the spool file's place"},
      {"session0000abcd.log", false, "a dead session's collection report"},
      {"session7f3a2b1c0d9e.log", false, "a longer thread number"},
      {"alice@pop.example.test.dat", true, "the state files themselves"},
      {"msgABCDE.msg", true, "not a number this program draws"},
      {"msg0a1b.msg", true, "too short for a spool id"},
      {"sessionnotes.log", true, "not a session report name"},
      {"notes.txt", true, "anything else"},
  };
  for (const Row& row : rows)
    if (!std::filesystem::exists(State(row.name))) WriteFile(State(row.name), "x");
  SweepStateFolder();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ": " + row.why);
    EXPECT_EQ(std::filesystem::exists(State(row.name)), row.stays);
  }
}

TEST_F(StateSweep, UnreadableStateFileKeepsEverySpoolFile) {
  // A state file that cannot be read (here a link to nowhere) might name
  // any spool file.
  std::filesystem::create_symlink(dir / "gone.dat", State("alice@pop.example.test.dat"));
  WriteFile(State("msg99999.msg"), "x");
  WriteFile(State("session0000abcd.log"), "x");
  SweepStateFolder();
  EXPECT_EQ(ListDir(dir / "state"), (std::vector<std::string>{"alice@pop.example.test.dat", "msg99999.msg"}));
}

// Files the virus scanner kept in the state folder go once they are older
// than kKeptFileDays; the record keeps the names still there.
TEST_F(StateSweep, KeptFilesGoWhenOld) {
  const time_t now = time(nullptr);
  const time_t old = now - (kKeptFileDays + 1) * 24 * 60 * 60;
  const time_t recent = now - (kKeptFileDays - 1) * 24 * 60 * 60;
  auto age = [&](const std::string& name, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, State(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  };
  WriteFile(dir / "outside.zip", "the user's");
  struct Row {
    const char* name;
    time_t written;
    bool recorded;
    bool stays;
    const char* why;
  } rows[] = {
      {"invoice.zip_001", old, true, false, "kept, and older than the bound"},
      {"report.doc", recent, true, true, "kept, and still young"},
      {"x.dat", old, true, false, "a kept file may bear any name"},
      {"other.zip", old, false, true, "not named in the record"},
      {"alice@pop.example.test.dat", old, false, true, "a state file of the same age"},
  };
  std::string record;
  for (const Row& row : rows) {
    WriteFile(State(row.name), "x");
    age(row.name, row.written);
    if (row.recorded) record += std::string(row.name) + "\n";
  }
  std::filesystem::create_symlink(dir / "outside.zip", State("link.zip"));
  record += "gone.zip\n../outside.zip\nlink.zip\nreport.doc\n";
  WriteFile(State(kKeptFilesRecord), record);
  SweepStateFolder();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ": " + row.why);
    EXPECT_EQ(std::filesystem::exists(State(row.name)), row.stays);
  }
  EXPECT_EQ(hmtest::ReadFile(dir / "outside.zip"), "the user's");
  EXPECT_TRUE(std::filesystem::is_symlink(State("link.zip")));
  // Only the young kept file is still named: the gone, the removed, a
  // name outside the folder, a link and a second mention are dropped.
  EXPECT_EQ(hmtest::ReadFile(State(kKeptFilesRecord)), "report.doc\n");

  // Once nothing kept is left, the record goes too.
  age("report.doc", old);
  SweepStateFolder();
  EXPECT_FALSE(std::filesystem::exists(State("report.doc")));
  EXPECT_FALSE(std::filesystem::exists(State(kKeptFilesRecord)));
}

}  // namespace
