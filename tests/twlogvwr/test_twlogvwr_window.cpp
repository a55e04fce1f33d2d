// The log viewer for real on Xvfb: "twlogvwr -hmpr" on a fixture data root
// shows today's log in its level colours, a line appended appears within a
// second, a second start raises the first and ends, and the toggles are
// kept across a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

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
    ASSERT_TRUE(s.Start(Host()));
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
  virtual hmtest::X11Session::TrayHost Host() const { return hmtest::X11Session::TrayHost::None; }
  tw::ChildProcess* StartViewer() { return s.StartProgram("twlogvwr", {"-hmpr"}); }
  // Replaces today's log with these lines, each as wide as the test's
  // colour counts need.
  void WriteLog(const std::vector<std::pair<char, std::string>>& lines) {
    std::string bytes;
    for (const auto& [letter, text] : lines) bytes += Line("session", letter, text + " " + std::string(50, 'M'));
    hmtest::WriteFile(logPath, bytes);
  }
  // Gives the view the keys (there is no window manager to do it).
  void FocusView(const hmtest::FoundWindow& w) {
    s.Xdotool({"windowfocus", "--sync", w.id});
    s.Click(w.x + w.width / 2, w.y + w.height - 20);
    s.WaitSettled(w.id);
  }
  // Opens a dialog by its key and waits for it.
  // The dialog has the keyboard once it returns: on a busy machine keys
  // typed as it maps may still go to the window under it.
  bool OpenDialog(const char* key, const char* title) {
    s.Xdotool({"key", key});
    hmtest::FoundWindow d;
    if (!s.WaitFind(title, d)) return false;
    if (s.Xdotool({"windowfocus", "--sync", d.id}) != 0) return false;
    // GTK hands the keys to the text box only once it has seen the focus
    // arrive: its caret drawn.
    return s.WaitSettled(d.id);
  }
  // Opens a dialog, types a text and Enter, and waits until `done`. Under
  // a sanitizer build on a busy machine the text may still be lost on its
  // way to the text box (the dialog then closes with an empty text and
  // does nothing): the dialog is opened again, up to three times. Only
  // for a dialog whose second use with the same text changes nothing.
  bool TypeUntil(const char* key, const char* title, const std::string& text, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!OpenDialog(key, title)) return false;
      TypeAndEnter(text);
      if (s.WaitFor(done, attempt < 2 ? 15000 : 30000)) return true;
      if (!s.WaitGone(title)) return false;
    }
    return false;
  }
  // Types a text over the dialog's text box (which has the keys) and
  // presses Enter, which is OK.
  void TypeAndEnter(const std::string& text) {
    s.Xdotool({"key", "ctrl+a"});
    if (!text.empty()) s.Xdotool({"type", text});
    s.Xdotool({"key", "Return"});
  }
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
  s.WaitSettled(w.id);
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
  s.WaitSettled(w.id);
  s.Xdotool({"windowfocus", "--sync", w.id});
  s.Click(w.x + w.width / 2, w.y + w.height / 2);  // the view has the keys
  s.Xdotool({"key", "ctrl+t"});  // the dialog bar
  s.Xdotool({"key", "ctrl+n"});  // the menu
  s.WaitSettled(w.id);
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
  s.WaitSettled(w.id);
  s.Xdotool({"windowfocus", "--sync", w.id});
  s.Click(w.x + w.width / 2, w.y + w.height / 2);
  s.Xdotool({"key", "ctrl+t"});  // the bar comes back
  s.WaitSettled(w.id);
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
  s.WaitSettled(w.id);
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
  s.WaitSettled(w.id);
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
  s.WaitSettled(w.id);
  EXPECT_GT(w.width, 200);
  EXPECT_LE(w.width, least);
  EXPECT_GT(w.height, 60);
  CloseViewer(viewer, w);
  EXPECT_EQ(Setting("WINDOWW"), w.width);
  EXPECT_EQ(Setting("WINDOWH"), w.height);
}

// Find from the dialog, then F3 and Shift+F3: on past the end to the
// start and back, and "Search string not found" for a text nowhere.
TEST_F(ViewerWindow, FindGoesBothWaysAndWraps) {
  // "needle" on the first line (a system line) and on line 101 (a
  // warning), fillers between and after: the end shows neither.
  std::vector<std::pair<char, std::string>> lines = {{'!', "needle"}};
  for (int i = 0; i < 100; ++i) lines.push_back({'I', "filler " + std::to_string(i)});
  lines.push_back({'W', "a needle"});
  for (int i = 0; i < 100; ++i) lines.push_back({'I', "filler " + std::to_string(i)});
  WriteLog(lines);
  ASSERT_TRUE(StartViewer());
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kInfoRgb, w) > 50; }));
  EXPECT_LT(Pixels(kSystemRgb, w), 10);
  EXPECT_LT(Pixels(kWarningRgb, w), 10);
  FocusView(w);  // the caret on the last page

  // Down from the last page: past the end to the first line. (A second
  // search after a lost text starts from the same caret.)
  ASSERT_TRUE(TypeUntil("ctrl+f", "^Find$", "NEEDLE", [&] { return Pixels(kSystemRgb, w) > 50; }))
      << "the first line is not shown";
  EXPECT_LT(Pixels(kWarningRgb, w), 10);
  // F3: on down to line 101.
  s.Xdotool({"key", "F3"});
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kWarningRgb, w) > 50; })) << "F3 did not find line 101";
  EXPECT_LT(Pixels(kSystemRgb, w), 10);
  // Shift+F3: back up to the first line, then past the start to line 101.
  s.Xdotool({"key", "shift+F3"});
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kSystemRgb, w) > 50 && Pixels(kWarningRgb, w) < 10; }));
  s.Xdotool({"key", "shift+F3"});
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kWarningRgb, w) > 50 && Pixels(kSystemRgb, w) < 10; }));

  // A text that is nowhere: the message, and the view stays.
  hmtest::FoundWindow box;
  ASSERT_TRUE(TypeUntil("ctrl+f", "^Find$", "zzzz", [&] { return s.Find("^Tarnwick Log Viewer$", box); }))
      << "no \"Search string not found\" box";
  s.Xdotool({"windowfocus", "--sync", box.id});
  s.Xdotool({"key", "Return"});
  EXPECT_TRUE(s.WaitGone("^Tarnwick Log Viewer$"));
  EXPECT_GT(Pixels(kWarningRgb, w), 50);
}

// The filter from its dialog: a text, "!" in front of it, lines appended
// while it is on, and the level boxes.
TEST_F(ViewerWindow, FilterByTextNegationLevelsAndAppendedLines) {
  WriteLog({{'E', "alpha"}, {'I', "beta"}, {'W', "alpha beta"}, {'*', "gamma"}});
  ASSERT_TRUE(StartViewer());
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kTraceRgb, w) > 50; }));
  FocusView(w);

  ASSERT_TRUE(TypeUntil("ctrl+s", "^Filter$", "ALPHA",
                        [&] { return Pixels(kInfoRgb, w) < 10 && Pixels(kTraceRgb, w) < 10; }))
      << "lines without the text are still shown";
  EXPECT_GT(Pixels(kErrorRgb, w), 50);
  EXPECT_GT(Pixels(kWarningRgb, w), 50);

  // Appended while the filter is on: a line with the text shows, one
  // without does not.
  Append(Line("session", '!', "alpha " + std::string(50, 'M')) + Line("session", '*', std::string(50, 'M')));
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kSystemRgb, w) > 50; }, 3000));
  EXPECT_LT(Pixels(kTraceRgb, w), 10);

  // "!": only the lines without it.
  ASSERT_TRUE(TypeUntil("ctrl+s", "^Filter$", "!alpha",
                        [&] { return Pixels(kInfoRgb, w) > 50 && Pixels(kTraceRgb, w) > 50; }));
  EXPECT_LT(Pixels(kErrorRgb, w), 10);
  EXPECT_LT(Pixels(kWarningRgb, w), 10);
  EXPECT_LT(Pixels(kSystemRgb, w), 10);

  // No text, "All" off and only "Info" left on: from the text box, back
  // through "All", "System", "I/O", "Error" and "Warning", each turned
  // over, then forward again to the text box and Enter.
  ASSERT_TRUE(OpenDialog("ctrl+s", "^Filter$"));
  s.Xdotool({"key", "ctrl+a", "BackSpace"});
  for (int i = 0; i < 5; ++i) {
    s.Xdotool({"key", "shift+Tab"});
    s.Xdotool({"key", "space"});
  }
  hmtest::FoundWindow filter;
  if (s.Find("^Filter$", filter)) s.WaitSettled(filter.id);
  for (int i = 0; i < 5; ++i) s.Xdotool({"key", "Tab"});
  s.Xdotool({"key", "Return"});
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kTraceRgb, w) < 10; })) << "the I/O lines are still shown";
  EXPECT_GT(Pixels(kInfoRgb, w), 50);
  EXPECT_LT(Pixels(kErrorRgb, w), 10);
  EXPECT_LT(Pixels(kWarningRgb, w), 10);
  EXPECT_LT(Pixels(kSystemRgb, w), 10);
}

// The tray's "Log File Viewer" item starts the viewer with "-hmpr" on the
// running proxy's log: a second "twlogvwr -hmpr" raises it and ends.
class ViewerFromTray : public ViewerWindow {
 protected:
  hmtest::X11Session::TrayHost Host() const override { return hmtest::X11Session::TrayHost::Trayer; }
};

TEST_F(ViewerFromTray, TrayItemStartsTheSingleViewer) {
  HM_REQUIRE(fs::exists(hmtest::X11Session::kTrayer), "trayer, the tray host of the window tests");
  HM_REQUIRE(fs::exists(hmtest::BinPath("hmpro")), "the hmpro program (a build with wxWidgets)");
  fs::create_directories(s.UserConfig());
  const std::string port = std::to_string(20000 + getpid() % 20000);
  hmtest::WriteFile(s.UserConfig() + "/hmpro_usr.dat",
                    "1\r\n\"/\"\r\n\"/CONFIGURED\" = 1\r\n\"/LISTENPORT\" = " + port + "\r\n~\r\n");
  ASSERT_TRUE(s.StartHmpro());
  ASSERT_NE(s.Log().find("Tray icon shown"), std::string::npos) << s.Log();
  // The menu's third item; under load the menu may not take the keys at
  // once, so it is opened again a few times.
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.ChooseFromTrayMenu("Down", 3, [&] { return s.Find("Hollowmere Pro Log File Viewer", w); }, 5000))
      << "no viewer after the tray's log item";
  // On today's log of the proxy's data root.
  EXPECT_FALSE(s.Search("^Hollowmere Pro Today.*Hollowmere Pro Log File Viewer$").empty());
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kErrorRgb, w) > 50; }));

  tw::ChildProcess* second = StartViewer();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Wait(10000), 0);
  std::string ids = s.Output("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "Log File Viewer"});
  EXPECT_EQ(std::count(ids.begin(), ids.end(), '\n'), 1) << ids;

  tw::ChildProcess* stop = s.StartProgram("hmpro", {"-stop"});
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Wait(10000), 0);
  EXPECT_EQ(s.hmpro().Wait(10000), 0);
  // The viewer stays: it is a program of its own.
  EXPECT_FALSE(s.Search("Hollowmere Pro Log File Viewer").empty());
}

// Ctrl and a drag with the left button in the view moves the window.
TEST_F(ViewerWindow, CtrlDragMovesTheWindow) {
  tw::ChildProcess* viewer = StartViewer();
  ASSERT_TRUE(viewer);
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kErrorRgb, w) > 50; }));
  FocusView(w);
  const int x = w.x + w.width / 2, y = w.y + w.height - 40;
  s.Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
  s.Xdotool({"keydown", "ctrl"});
  s.Xdotool({"mousedown", "1"});
  for (int step = 1; step <= 4; ++step) {
    s.Xdotool({"mousemove", std::to_string(x + 10 * step), std::to_string(y + 5 * step)});
    tw::SleepMs(100);
  }
  s.Xdotool({"mouseup", "1"});
  s.Xdotool({"keyup", "ctrl"});
  hmtest::FoundWindow moved;
  ASSERT_TRUE(s.WaitFor([&] { return s.Find("Hollowmere Pro Log File Viewer", moved) && moved.x == w.x + 40; }, 3000))
      << "at " << moved.x << "," << moved.y << ", was " << w.x << "," << w.y;
  EXPECT_EQ(moved.y, w.y + 20);
}

// Today's log cut short in place, then replaced by another file, while it
// is shown: the view starts over on what the file holds now and never
// keeps a line of the old one.
TEST_F(ViewerWindow, LogCutShortOrReplacedWhileShownStartsOver) {
  ASSERT_TRUE(StartViewer());
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kErrorRgb, w) > 50 && Pixels(kTraceRgb, w) > 50; }));

  // Cut to nothing and written again, as the same file.
  ASSERT_EQ(::truncate(logPath.c_str(), 0), 0);
  Append(Line("session", '!', std::string(60, 'M')));
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kSystemRgb, w) > 50; }, 3000));
  EXPECT_TRUE(s.WaitFor([&] { return Pixels(kErrorRgb, w) < 10; }, 3000));
  EXPECT_LT(Pixels(kInfoRgb, w), 10);
  EXPECT_LT(Pixels(kWarningRgb, w), 10);
  EXPECT_LT(Pixels(kTraceRgb, w), 10);

  // Another file renamed over it.
  const std::string other = logFolder + "/new.tmp";
  hmtest::WriteFile(other, Line("session", 'I', std::string(60, 'M')));
  ASSERT_EQ(std::rename(other.c_str(), logPath.c_str()), 0);
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kInfoRgb, w) > 50; }, 3000));
  EXPECT_TRUE(s.WaitFor([&] { return Pixels(kSystemRgb, w) < 10; }, 3000));
  EXPECT_LT(Pixels(kErrorRgb, w), 10);
}
