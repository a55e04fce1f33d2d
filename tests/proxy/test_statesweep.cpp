// The start-up sweep of the state folder: spool files no state file names,
// download and rewrite leftovers and dead sessions' logs go; what a state
// file names, and anything else, stays.
#include <gtest/gtest.h>

#include <filesystem>

#include "appvalues.h"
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

}  // namespace
