// hmpro as a real process: single instance, "-stop", "-delay:", signals,
// marker files and the seeded settings.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "headless_proxy.h"
#include "platform/fsops.h"
#include "platform/namedevent.h"
#include "platform/process.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

class HmproProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir / "prog");
    program = hmtest::BinPath("hmpro");
  }

  // A private copy of the program folder, for tests that put files there.
  void UsePrivateProgramFolder() {
    for (const char* f : {"hmpro", "libhmpro_core.so", "libtwcommon.so", "libtwscript.so", "default.dat"})
      if (fs::exists(hmtest::BinPath(f))) fs::copy_file(hmtest::BinPath(f), dir / (std::string("prog/") + f));
    program = dir / "prog/hmpro";
  }

  bool Start(tw::ChildProcess& p, std::vector<std::string> args, const std::string& out = {}) {
    return hm.Launch(p, program, std::move(args), out.empty() ? dir / "out.txt" : out);
  }

  // Runs hmpro to its end; gives its exit status and what it printed.
  int RunToEnd(std::vector<std::string> args, std::string& printed) {
    tw::ChildProcess p;
    std::string out = dir / "run-out.txt";
    if (!Start(p, std::move(args), out)) return -1;
    int rc = p.Wait(20000);
    printed = hmtest::ReadFile(out);
    return rc;
  }

  bool WaitFor(const std::function<bool()>& cond, int ms = 10000) { return hmtest::WaitUntil(cond, ms); }

  // Starts a headless copy, lets it come up, stops it with "-stop".
  void RunOnce() {
    tw::ChildProcess p;
    ASSERT_TRUE(Start(p, {"-headless"}));
    ASSERT_TRUE(WaitFor([&] { return Running(); }));
    std::string printed;
    RunToEnd({"-stop"}, printed);
    EXPECT_EQ(p.Wait(10000), 0);
  }

  bool Running() {
    hmtest::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").c_str());
    return tw::NamedEvent::Exists("Hollowmere Pro-{5E2B7C41-9D03-4F6A-B1C8-3A7D90E2F614}-Exit");
  }

  std::string Log() { return hm.Log(); }

  // The roots and environment; each test starts its copies itself.
  hmtest::HeadlessProxy hm;
  const hmtest::TempDir& dir = hm.dir();
  std::string program;
};

TEST_F(HmproProcess, StopWithoutARunningCopy) {
  std::string printed;
  EXPECT_EQ(RunToEnd({"-stop"}, printed), 0);
  EXPECT_EQ(printed, "Hollowmere Pro not running\n");
  EXPECT_EQ(RunToEnd({"-STOP", "-delay:5"}, printed), 0);  // "-stop" goes first, any case
  EXPECT_EQ(printed, "Hollowmere Pro not running\n");
}

TEST_F(HmproProcess, StartSecondStartAndStop) {
  tw::ChildProcess first;
  ASSERT_TRUE(Start(first, {"-headless"}));
  ASSERT_TRUE(WaitFor([&] { return Running(); }));

  // A second start asks the first to open its configuration, and ends.
  std::string printed;
  EXPECT_EQ(RunToEnd({"-headless"}, printed), 0);
  EXPECT_TRUE(WaitFor([&] { return Log().find("Configuration requested") != std::string::npos; }));
  EXPECT_EQ(first.Wait(0), -1) << "the first copy must still run";

  EXPECT_EQ(RunToEnd({"-stop"}, printed), 0);
  EXPECT_EQ(printed, "Stop request issued to Hollowmere Pro\n");
  EXPECT_EQ(first.Wait(10000), 0);
  std::string log = Log();
  EXPECT_NE(log.find("Hollowmere Pro version 1.0.0 initializing"), std::string::npos);
  EXPECT_NE(log.find("Hollowmere Pro stopped"), std::string::npos);
  // The data root's folders exist.
  for (const char* sub : {"state", "pending", "archive/rating1", "archive/rating5"})
    EXPECT_TRUE(fs::is_directory(dir / "data/Tarnwick Ltd/Hollowmere Pro/" + sub)) << sub;
}

TEST_F(HmproProcess, SignalsStopInOrderAndAKilledCopyLeavesNothingBehind) {
  tw::ChildProcess p;
  ASSERT_TRUE(Start(p, {"-headless"}));
  ASSERT_TRUE(WaitFor([&] { return Running(); }));
  p.Signal(SIGKILL);
  EXPECT_EQ(p.Wait(10000), 128 + SIGKILL);
  EXPECT_FALSE(Running());

  tw::ChildProcess again;
  ASSERT_TRUE(Start(again, {"-headless"}));
  ASSERT_TRUE(WaitFor([&] { return Running(); }));
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(10000), 0);
  EXPECT_NE(Log().find("Hollowmere Pro stopped"), std::string::npos);
}

// What sessions that died left behind: spool files and session logs no
// state file names are swept at the next start, archive copies merged.
TEST_F(HmproProcess, StartSweepsWhatDeadSessionsLeft) {
  const std::string root = hm.Root();
  fs::create_directories(root + "/state");
  fs::create_directories(root + "/archive/rating5");
  hmtest::WriteFile(root + "/state/alice@pop.example.test.dat", "uid-1 0a1b2 1\r\n");
  hmtest::WriteFile(root + "/state/msg0a1b2.msg", "Subject: kept\r\n\r\n.\r\n");
  hmtest::WriteFile(root + "/state/msg99999.msg", "Subject: orphan\r\n\r\n.\r\n");
  hmtest::WriteFile(root + "/state/msg0a1b2.msg_whole", "Subject: half");
  hmtest::WriteFile(root + "/state/session0000abcd.log", "report\r\n");
  hmtest::WriteFile(root + "/archive/rating5/JQ030305.tmp", "Subject: a\r\n\r\nbody\r\n.\r\nSubject: cu");
  RunOnce();
  EXPECT_EQ(hmtest::ListDir(root + "/state"),
            (std::vector<std::string>{"alice@pop.example.test.dat", "msg0a1b2.msg"}));
  // A dead session's archive copies never reached its QUIT: the server
  // still has those messages, so the copies are dropped, not merged.
  EXPECT_EQ(hmtest::ListDir(root + "/archive/rating5"), std::vector<std::string>{});
}

TEST_F(HmproProcess, DelayStartsTheProgramAgain) {
  std::string printed;
  EXPECT_EQ(RunToEnd({"-delay:1", "-headless"}, printed), 0);
  EXPECT_TRUE(WaitFor([&] { return Running(); }, 15000));
  EXPECT_EQ(RunToEnd({"-stop"}, printed), 0);
  EXPECT_TRUE(WaitFor([&] { return !Running(); }));
}

// A runtime folder that others may write to is refused, so the program
// cannot make its single-instance event: it must say so and fail, not end
// as if a copy already ran (it used to exit 0 without a word).
TEST_F(HmproProcess, NoSingleInstanceEventIsAnError) {
  fs::create_directories(dir / "run");
  fs::create_directory(dir / "run/hollowmere");
  fs::permissions(dir / "run/hollowmere", fs::perms::all);
  std::string printed;
  EXPECT_EQ(RunToEnd({"-headless"}, printed), 1);
  EXPECT_NE(printed.find("cannot create the single-instance event"), std::string::npos) << printed;
  EXPECT_NE(Log().find("Unable to create the single-instance event"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("initializing"), std::string::npos) << "the start-up went on";
}

TEST_F(HmproProcess, WithoutADisplayItSaysSo) {
  hm.AddEnv("DISPLAY=");
  hm.AddEnv("WAYLAND_DISPLAY=");
  std::string printed;
  EXPECT_EQ(RunToEnd({}, printed), 1);
  EXPECT_NE(printed.find("-headless"), std::string::npos);
}

TEST_F(HmproProcess, MarkerFilesChooseSharedData) {
  UsePrivateProgramFolder();
  hmtest::WriteFile(dir / "prog/SHARED.TXT", "");
  RunOnce();
  EXPECT_FALSE(fs::exists(dir / "prog/SHARED.TXT"));
  EXPECT_NE(hmtest::ReadFile(dir / "common/config/hmpro_sys.dat").find("\"/SHAREDMODE\" = 1"), std::string::npos);
  // Shared mode: the data root and the seeded settings are under the common root.
  EXPECT_TRUE(fs::is_directory(dir / "common/Hollowmere Pro/state"));
  EXPECT_TRUE(fs::exists(dir / "common/config/hmpro_usr.dat"));

  // Both markers: both go, and the data is per user again.
  hmtest::WriteFile(dir / "prog/shared.txt", "");
  hmtest::WriteFile(dir / "prog/user.txt", "");
  RunOnce();
  EXPECT_FALSE(fs::exists(dir / "prog/shared.txt"));
  EXPECT_FALSE(fs::exists(dir / "prog/user.txt"));
  EXPECT_NE(hmtest::ReadFile(dir / "common/config/hmpro_sys.dat").find("\"/SHAREDMODE\" = 0"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir / "data/Tarnwick Ltd/Hollowmere Pro/state"));
}

TEST_F(HmproProcess, SeedsSettingsOnceAndHonoursLogging) {
  std::string settings = dir / "data/Tarnwick Ltd/config/hmpro_usr.dat";
  fs::create_directories(dir / "data/Tarnwick Ltd/config");
  // An existing settings file is never replaced; "Logging" 2 writes
  // errors and warnings only.
  hmtest::WriteFile(settings, "1\r\n\"/\"\r\n\"/LOGGING\" = 2\r\n~\r\n");
  RunOnce();
  std::string kept = hmtest::ReadFile(settings);
  EXPECT_NE(kept.find("\"/LOGGING\" = 2\r\n"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("ALLOWTHROUGH"), std::string::npos) << "default.dat was copied over it";
  EXPECT_EQ(Log().find("initializing"), std::string::npos);

  // A new user starts from default.dat: good mail keeps its subject. A
  // setting asked for before the first start (a script, an installer)
  // leaves no empty file that would stand in for the shipped settings.
  fs::remove(settings);
  tw::ChildProcess asker;
  ASSERT_TRUE(hm.Launch(asker, hmtest::BinPath("twreg"), {"get", "user", "hmpro", "/antivirus", "Engine"},
                        dir / "twreg-out.txt"));
  EXPECT_EQ(asker.Wait(20000), 1);
  EXPECT_FALSE(fs::exists(settings));
  RunOnce();
  std::string seeded = hmtest::ReadFile(settings);
  // Every value line of default.dat arrived (the program may add keys).
  for (const auto& line : hmtest::ReadLines(hmtest::BinPath("default.dat"))) {
    if (line.find(" = ") != std::string::npos) {
      EXPECT_NE(seeded.find(line), std::string::npos) << line;
    }
  }
  EXPECT_NE(seeded.find("\"/SUBJECT1\" = 0"), std::string::npos);
  EXPECT_NE(seeded.find("\"/ANTIVIRUS\""), std::string::npos) << "the scanner's shipped settings";
}

TEST_F(HmproProcess, ADamagedSettingsFileIsSetAsideAndTheShippedSettingsUsed) {
  std::string settings = dir / "data/Tarnwick Ltd/config/hmpro_usr.dat";
  fs::create_directories(dir / "data/Tarnwick Ltd/config");
  std::string garbage(64 * 1024, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
  garbage[0] = '\x93';
  hmtest::WriteFile(settings, garbage);
  tw::ChildProcess p;
  ASSERT_TRUE(Start(p, {"-headless"}));
  ASSERT_TRUE(WaitFor([&] { return Running(); }));
  std::string printed;
  RunToEnd({"-stop"}, printed);
  EXPECT_EQ(p.Wait(10000), 0);
  // The damaged file is kept whole beside; the user goes on from default.dat.
  EXPECT_EQ(hmtest::ReadFile(settings + ".bad"), garbage);
  EXPECT_NE(hmtest::ReadFile(settings).find("\"/SUBJECT1\" = 0"), std::string::npos);
  std::string line = "Corrupt settings file " + settings + ", no sequence number, set aside as " +
                     settings + ".bad";
  EXPECT_NE(Log().find(line), std::string::npos) << Log();
  EXPECT_NE(hmtest::ReadFile(dir / "out.txt").find(line), std::string::npos);
}

}  // namespace
