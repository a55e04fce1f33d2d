// The log viewer for real on Xvfb: "twlogvwr -hmpr" on a fixture data root
// shows today's log in its level colours, a line appended appears within a
// second, a second start raises the first and ends, and the toggles are
// kept across a restart.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "eventlogreader.h"
#include "platform/process.h"
#include "x11session.h"

namespace fs = std::filesystem;

namespace {

std::string Line(const char* source, char letter, const std::string& text) {
  char head[64];
  std::snprintf(head, sizeof head, "%-8s %c 12:00:00 0000001a ", source, letter);
  return head + text + "\r\n";
}

std::string TodayLog() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  return tw::EventLogFileName("hm", {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday});
}

class ViewerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    HM_REQUIRE(hmtest::X11Session::Available(), "Xvfb, xwd, xdotool and the fonts of the window tests");
    HM_REQUIRE(fs::exists(hmtest::BinPath("twlogvwr")), "the twlogvwr program (a build with wxWidgets)");
    ASSERT_TRUE(s.Start(hmtest::X11Session::TrayHost::None));
    logFolder = s.DataRoot() + "/log";
    fs::create_directories(logFolder);
    logPath = logFolder + "/" + TodayLog();
    std::string bytes;
    // Long lines, so each colour covers many pixels.
    const std::string wide(60, 'M');
    bytes += Line("session", 'E', wide);
    bytes += Line("session", 'I', wide);
    bytes += Line("session", 'W', wide);
    bytes += Line("session", '*', wide);
    hmtest::WriteFile(logPath, bytes);
  }
  tw::ChildProcess* StartViewer() { return s.StartProgram("twlogvwr", {"-hmpr"}); }
  // A value of the viewer's key as its hive file holds it now (this
  // process's settings store keeps a hive it has read, so the file is read
  // afresh each time).
  int Setting(const char* name) {
    std::string text = hmtest::ReadFile(s.UserConfig() + "/twlogvwr_usr.dat");
    std::string key = std::string("\"/") + name + "\" = ";
    size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
  }
  // Sets a value the hive file holds already.
  void SetSetting(const char* name, int value) {
    const std::string file = s.UserConfig() + "/twlogvwr_usr.dat";
    std::string text = hmtest::ReadFile(file);
    std::string key = std::string("\"/") + name + "\" = ";
    size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << name;
    at += key.size();
    size_t end = text.find_first_not_of("-0123456789", at);
    text.replace(at, end - at, std::to_string(value));
    hmtest::WriteFile(file, text);
  }
  // Ends the viewer as a user does (Alt+F4 in the view), so it saves.
  void CloseViewer(tw::ChildProcess* viewer, const hmtest::FoundWindow& w) {
    s.Xdotool({"windowfocus", "--sync", w.id});
    s.Click(w.x + w.width / 2, w.y + w.height - 20);
    s.Xdotool({"key", "alt+F4"});
    ASSERT_EQ(viewer->Wait(10000), 0);
  }
  int Pixels(uint32_t rgb, const hmtest::FoundWindow& w) {
    hmtest::Screenshot shot;
    if (!s.Shot(shot)) return -1;
    return shot.CountNear(rgb, 24, hmtest::Rect{w.x, w.y, w.x + w.width, w.y + w.height});
  }
  void Append(const std::string& bytes) {
    std::ofstream out(logPath, std::ios::binary | std::ios::app);
    out << bytes;
  }

  hmtest::X11Session s;
  std::string logFolder, logPath;
};

constexpr uint32_t kErrorRgb = 0xC00000, kInfoRgb = 0x20B000, kWarningRgb = 0x808000, kTraceRgb = 0x0000C0,
                   kSystemRgb = 0xFF0000;

}  // namespace

TEST_F(ViewerWindow, ShowsTodayInColoursAndFollowsTheEnd) {
  ASSERT_TRUE(StartViewer());
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kErrorRgb, w) > 50; }));
  EXPECT_GT(Pixels(kInfoRgb, w), 50);
  EXPECT_GT(Pixels(kWarningRgb, w), 50);
  EXPECT_GT(Pixels(kTraceRgb, w), 50);
  EXPECT_LT(Pixels(kSystemRgb, w), 10);  // no system line yet

  // A line appended (in two writes) appears within a second with Lock on.
  Append(std::string("session  ! 12:00:01 0000001a ") + std::string(60, 'M'));
  tw::SleepMs(300);
  EXPECT_LT(Pixels(kSystemRgb, w), 10);  // a partial line is not drawn
  Append("\r\n");
  auto appended = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kSystemRgb, w) > 50; }, 3000));
  EXPECT_LT(std::chrono::steady_clock::now() - appended, std::chrono::milliseconds(1500));
}

TEST_F(ViewerWindow, SecondStartRaisesTheFirstAndEnds) {
  tw::ChildProcess* viewer = StartViewer();
  ASSERT_TRUE(viewer);
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  tw::ChildProcess* second = StartViewer();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Wait(10000), 0);
  EXPECT_TRUE(viewer->running());
  std::string ids = s.Output("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "Log File Viewer"});
  EXPECT_EQ(std::count(ids.begin(), ids.end(), '\n'), 1) << ids;
}

TEST_F(ViewerWindow, TogglesAreKeptAcrossARestart) {
  tw::ChildProcess* viewer = StartViewer();
  ASSERT_TRUE(viewer);
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  tw::SleepMs(1000);
  s.Xdotool({"windowfocus", "--sync", w.id});
  s.Click(w.x + w.width / 2, w.y + w.height / 2);  // the view has the keys
  s.Xdotool({"key", "ctrl+t"});  // the dialog bar
  s.Xdotool({"key", "ctrl+n"});  // the menu
  tw::SleepMs(500);
  s.Xdotool({"key", "alt+F4"});
  ASSERT_EQ(viewer->Wait(10000), 0);

  EXPECT_EQ(Setting("TOOLBAR"), 0);
  EXPECT_EQ(Setting("MENU"), 0);
  // The default 500 grown to what the dialog bar needs, as shown.
  EXPECT_EQ(Setting("WINDOWW"), w.width);
  EXPECT_GE(w.width, 500);

  // Started again: both start hidden; the bar shown again is kept, the
  // menu stays hidden.
  tw::ChildProcess* second = StartViewer();
  ASSERT_TRUE(second);
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  tw::SleepMs(1000);
  s.Xdotool({"windowfocus", "--sync", w.id});
  s.Click(w.x + w.width / 2, w.y + w.height / 2);
  s.Xdotool({"key", "ctrl+t"});  // the bar comes back
  tw::SleepMs(300);
  s.Xdotool({"key", "alt+F4"});
  ASSERT_EQ(second->Wait(10000), 0);
  EXPECT_EQ(Setting("TOOLBAR"), 1);
  EXPECT_EQ(Setting("MENU"), 0);
}

TEST_F(ViewerWindow, StoredRectangleIsKeptAndATooSmallOneGrown) {
  tw::ChildProcess* viewer = StartViewer();
  ASSERT_TRUE(viewer);
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  tw::SleepMs(500);
  const int least = w.width;  // the default grown to the bar's width, or 500
  CloseViewer(viewer, w);

  // A rectangle large enough comes back as stored and is stored again.
  SetSetting("WINDOWX", 30);
  SetSetting("WINDOWY", 40);
  SetSetting("WINDOWW", least + 20);
  SetSetting("WINDOWH", 450);
  viewer = StartViewer();
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  tw::SleepMs(500);
  EXPECT_EQ(w.x, 30);
  EXPECT_EQ(w.y, 40);
  EXPECT_EQ(w.width, least + 20);
  EXPECT_EQ(w.height, 450);
  CloseViewer(viewer, w);
  EXPECT_EQ(Setting("WINDOWX"), 30);
  EXPECT_EQ(Setting("WINDOWY"), 40);
  EXPECT_EQ(Setting("WINDOWW"), least + 20);
  EXPECT_EQ(Setting("WINDOWH"), 450);

  // One too small for the bar is grown to it; the grown size is kept.
  SetSetting("WINDOWW", 200);
  SetSetting("WINDOWH", 60);
  viewer = StartViewer();
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  tw::SleepMs(500);
  EXPECT_GT(w.width, 200);
  EXPECT_LE(w.width, least);
  EXPECT_GT(w.height, 60);
  CloseViewer(viewer, w);
  EXPECT_EQ(Setting("WINDOWW"), w.width);
  EXPECT_EQ(Setting("WINDOWH"), w.height);
}
