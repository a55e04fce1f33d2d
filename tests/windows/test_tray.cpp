// The tray window for real, under Xvfb with a tray host: the icon is
// shown, the status pop-up appears at the screen's bottom-right corner
// (read from a screenshot), and a stop request ends the program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dib.h"
#include "gifdecoder.h"
#include "platform/fsops.h"
#include "platform/process.h"
#include "screenshot.h"
#include "testsupport.h"
#include "x11session.h"

namespace fs = std::filesystem;

namespace {

using hmtest::FoundWindow;
using hmtest::Rect;
using hmtest::Screenshot;
using hmtest::X11Session;

class TrayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    HM_REQUIRE(hmtest::XDisplay::Available() && fs::exists(X11Session::kXwd), "Xvfb, xwd and the DejaVu fonts");
    ASSERT_TRUE(x11.Start(X11Session::TrayHost::Trayer));
    // Already configured, so no first-run sheet covers the screen.
    fs::create_directories(x11.UserConfig());
    // Each test listens on a port of its own.
    port = std::to_string(20000 + getpid() % 20000);
    hmtest::WriteFile(x11.UserConfig() + "/hmpro_usr.dat",
                      "1\r\n\"/\"\r\n\"/CONFIGURED\" = 1\r\n\"/LISTENPORT\" = " + port + "\r\n~\r\n");
  }

  void Xdotool(std::vector<std::string> args) { ASSERT_EQ(x11.Xdotool(std::move(args)), 0); }
  // The configuration sheet when it is shown: its window and its place.
  bool FindSheet(FoundWindow& w) { return x11.Find("^Hollowmere Pro$", w); }
  bool WaitForSheet(FoundWindow& w) { return x11.WaitFind("^Hollowmere Pro$", w); }
  ::testing::AssertionResult WaitSheetGone() {
    FoundWindow w;
    if (X11Session::WaitFor([&] { return !FindSheet(w); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the sheet " << w.id << " is still shown; log:\n" << x11.Log();
  }
  // A left click on the tray icon.
  void ClickTrayIcon() { ASSERT_EQ(x11.ClickTrayIcon(), 0); }
  // A click at a point of the sheet. The points below fit the sheet as
  // GTK lays it out in the session's look (DejaVu Sans 10, Adwaita).
  void ClickIn(const FoundWindow& w, int x, int y) {
    Xdotool({"mousemove", std::to_string(w.x + x), std::to_string(w.y + y), "click", "1"});
    x11.WaitSettled();
  }
  // Escape cancels the sheet; a click on its first tab first gives it the
  // keyboard (there is no window manager to do it).
  void CancelSheet(const FoundWindow& w) {
    ClickIn(w, kRulesTabX, kTabY);
    Xdotool({"key", "Escape"});
  }
  static constexpr int kRulesTabX = 40, kSettingsTabX = 122, kPatternsTabX = 207, kRatingTabX = 358,
                       kAboutTabX = 430, kTabY = 25;
  static constexpr int kPortFieldX = 325, kPortFieldY = 132;

  std::string Setting(const char* name) {
    return x11.Output(hmtest::BinPath("twreg"), {"get", "user", "hmpro", "/", name});
  }

  X11Session x11;
  std::string port;
};

TEST_F(TrayWindow, IconAndStatusPopup) {
  ASSERT_TRUE(x11.StartHmpro({"HMPRO_SHOW_STATUS=Collecting 3 of 12"}));
  EXPECT_NE(x11.Log().find("Tray icon shown"), std::string::npos) << x11.Log();
  Screenshot s;
  ASSERT_TRUE(x11.Shot(s));
  ASSERT_EQ(s.width, 800u);
  ASSERT_EQ(s.height, 600u);
  // The product's own icon in trayer's corner, not a stock icon: the
  // colours of its picture (resource 128) are there, but for the most
  // common one (the background) as many pixels as the picture has.
  std::string icon = hmtest::ReadFile(hmtest::BinPath("resources/128.gif"));
  HM_REQUIRE(!icon.empty(), "the tray icon resources/128.gif beside the program");
  tw::GifList list;
  tw::Dib picture;
  ASSERT_EQ(tw::ParseGif(reinterpret_cast<const uint8_t*>(icon.data()), icon.size(), list), tw::GifResult::Ok);
  ASSERT_EQ(tw::GifToDib(list, 0, picture), tw::GifResult::Ok);
  std::map<uint32_t, int> iconColours = hmtest::PictureColours(picture);
  auto background = std::max_element(iconColours.begin(), iconColours.end(),
                                     [](auto& a, auto& b) { return a.second < b.second; });
  iconColours.erase(background);
  std::map<uint32_t, int> shown = s.Colours(Rect{740, 0, 800, 30});
  for (auto [colour, count] : iconColours)
    EXPECT_GE(shown[colour], count) << "colour " << std::hex << colour << " of the icon is not in the tray";

  // The pop-up sits 8 pixels from the bottom-right corner: its area holds
  // a background colour and text in another colour; the screen's far
  // corner stays the bare root window.
  std::map<uint32_t, int> colours = s.Colours(Rect{800 - 8 - 100, 600 - 8 - 30, 800 - 10, 600 - 10});
  EXPECT_GE(colours.size(), 2u);
  int biggest = 0, total = 0;
  for (auto [c, n] : colours) {
    biggest = std::max(biggest, n);
    total += n;
  }
  EXPECT_LT(biggest, total * 95 / 100) << "the pop-up area is one flat colour: no text drawn";
  EXPECT_EQ(s.At(799, 599), s.At(0, 599)) << "the corner itself is outside the pop-up";
  EXPECT_NE(s.At(800 - 8 - 50, 600 - 8 - 10), s.At(0, 599)) << "no pop-up at the bottom-right";

  tw::ChildProcess* stop = x11.StartProgram("hmpro", {"-stop"});
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Wait(10000), 0);
  EXPECT_EQ(x11.hmpro().Wait(10000), 0);
  EXPECT_NE(x11.Log().find("Hollowmere Pro stopped"), std::string::npos);
}

TEST_F(TrayWindow, MenuOpensAndStopsTheProgram) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  ASSERT_TRUE(x11.StartHmpro());
  Screenshot before;
  ASSERT_TRUE(x11.Shot(before));
  // trayer sits in the top-right corner with our icon in it.
  ASSERT_EQ(x11.ClickTrayIcon(3), 0);
  // The menu drops down to the left of the icon: seven items' worth of
  // pixels change there.
  const Rect area{620, 20, 780, 150};
  Screenshot after;
  ASSERT_TRUE(x11.ShotWhen(after, [&](const Screenshot& s) { return s.CountChanged(before, area) > 130 * 160 / 2; }));
  int changed = after.CountChanged(before, area);
  EXPECT_GT(changed, 130 * 160 / 2) << "no menu below the tray icon";
  // Its last item stops the program. Under load the menu may not take
  // the keys at once: it is opened again and the item chosen anew.
  x11.Xdotool({"key", "Up"});
  x11.Xdotool({"key", "Return"});
  int rc = x11.hmpro().Wait(3000);
  if (rc == -1) x11.ChooseFromTrayMenu(1, [&] { return (rc = x11.hmpro().Wait(0)) != -1; });
  EXPECT_EQ(rc, 0);
  EXPECT_NE(x11.Log().find("Hollowmere Pro stopped"), std::string::npos);
}

// While the sheet is open the tray menu's items work (they used to do
// nothing: the modal sheet swallowed their commands): About shows its box
// over the sheet, and Stop ends the sheet, unsaved, and the program.
TEST_F(TrayWindow, MenuWorksWhileTheSheetIsOpen) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  ASSERT_TRUE(x11.StartHmpro());
  ClickTrayIcon();
  FoundWindow w;
  ASSERT_TRUE(WaitForSheet(w));
  ClickIn(w, kSettingsTabX, kTabY);
  ClickIn(w, kPortFieldX, kPortFieldY);
  Xdotool({"key", "ctrl+a"});
  Xdotool({"type", "4444"});
  // The menu's items from the bottom: Stop, then About.
  auto choose = [&](int upKeys, const std::function<bool()>& done) { return x11.ChooseFromTrayMenu(upKeys, done); };
  FoundWindow about;
  EXPECT_TRUE(choose(2, [&] { return x11.Find("^About Hollowmere Pro$", about); })) << "About did nothing";
  EXPECT_TRUE(FindSheet(w)) << "the sheet closed";
  Xdotool({"key", "Return"});
  EXPECT_TRUE(x11.WaitGone("^About Hollowmere Pro$"));
  int rc = -1;
  EXPECT_TRUE(choose(1, [&] { return (rc = x11.hmpro().Wait(0)) != -1; })) << "Stop did nothing; log:\n" << x11.Log();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(x11.Log().find("Hollowmere Pro stopped"), std::string::npos);
  EXPECT_EQ(Setting("ListenPort"), port + "\n") << "the sheet was saved";
}

// The sheet is resizable (its size hints leave room above its opening
// size, which is also its least) and the Rules page's list grows with
// it; a scroll bar says there are more rules than it shows (the sheet
// had a fixed size and showed 11 of the 32 shipped rules, with no sign of
// more).
TEST_F(TrayWindow, SheetResizesAndItsRuleListGrowsWithIt) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool") && fs::exists(X11Session::kXprop), "xdotool and xprop");
  ASSERT_TRUE(x11.StartHmpro());
  ClickTrayIcon();
  FoundWindow w;
  ASSERT_TRUE(WaitForSheet(w));
  ASSERT_TRUE(x11.WaitSettled(w.id));
  const hmtest::SizeHints hints = x11.Hints(w.id);
  EXPECT_EQ(hints.minWidth, w.width);
  EXPECT_EQ(hints.minHeight, w.height);
  EXPECT_TRUE(hints.maxWidth == 0 || hints.maxWidth > w.width + 200) << hints.maxWidth;
  EXPECT_TRUE(hints.maxHeight == 0 || hints.maxHeight > w.height + 200) << hints.maxHeight;

  // The rows shown: the rule marks' system-rule bars, one a row.
  auto rows = [&](const Screenshot& shot, const FoundWindow& at) {
    int n = 0, last = -100;
    for (int y = at.y; y < at.y + at.height; ++y)
      if (shot.Count(0x0000C8, Rect{at.x, y, at.x + 60, y + 1}) > 0) {
        if (y - last > 4) ++n;
        last = y;
      }
    return n;
  };
  // A scroll bar: columns at the list's right end with a long run of
  // pixels that are not the list's white.
  auto scrollBar = [&](const Screenshot& shot, const FoundWindow& at) {
    int columns = 0;
    for (int x = at.x + at.width - 45; x < at.x + at.width - 12; ++x) {
      int run = 0, longest = 0;
      for (int y = at.y + 150; y < at.y + at.height - 80; ++y) {
        run = shot.At(x, y) != 0xFFFFFF ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      columns += longest >= 150;
    }
    return columns;
  };
  Screenshot before;
  ASSERT_TRUE(x11.Shot(before));
  const int shown = rows(before, w);
  EXPECT_GE(shown, 8);
  EXPECT_GE(scrollBar(before, w), 6) << "no scroll bar beside " << shown << " rows";

  Xdotool({"windowsize", w.id, std::to_string(w.width + 100), std::to_string(w.height + 80)});
  FoundWindow grown;
  ASSERT_TRUE(X11Session::WaitFor([&] { return FindSheet(grown) && grown.height == w.height + 80; }));
  Screenshot after;
  ASSERT_TRUE(x11.ShotWhen(after, [&](const Screenshot& shot) { return rows(shot, grown) >= shown + 3; }));
  EXPECT_GE(rows(after, grown), shown + 3) << "the list did not grow with the sheet";
  CancelSheet(grown);
  ASSERT_TRUE(WaitSheetGone());
}

// A left click on the tray icon opens the configuration sheet (the click
// used to be swallowed, so it never did); the sheet stands at 50, 50 the
// first time; Escape cancels it and no page writes anything.
TEST_F(TrayWindow, ClickOnTheIconOpensTheSheet) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  ASSERT_TRUE(x11.StartHmpro());
  ClickTrayIcon();
  FoundWindow w;
  ASSERT_TRUE(WaitForSheet(w)) << "no sheet after a click on the icon";
  EXPECT_EQ(w.x, 50);
  EXPECT_EQ(w.y, 50);
  // The sheet covers its rectangle with drawn widgets, not the bare root.
  const Rect inside{w.x + 10, w.y + 10, w.x + w.width - 10, w.y + w.height - 10};
  Screenshot s;
  ASSERT_TRUE(x11.ShotWhen(s, [&](const Screenshot& shot) { return shot.Count(shot.At(0, 599), inside, 7) < 20; }));
  int bare = s.Count(s.At(0, 599), inside, 7);
  EXPECT_LT(bare, 20) << "the sheet's area is not drawn";

  std::string hive = x11.UserConfig() + "/hmpro_usr.dat";
  ClickIn(w, kSettingsTabX, kTabY);
  ClickIn(w, kPortFieldX, kPortFieldY);
  Xdotool({"key", "ctrl+a"});
  Xdotool({"type", "4321"});
  Xdotool({"key", "Escape"});
  ASSERT_TRUE(WaitSheetGone());
  std::string after = hmtest::ReadFile(hive);
  EXPECT_NE(after.find("\"/LISTENPORT\" = " + port), std::string::npos) << after;
  EXPECT_EQ(after.find("\"/TIDY\""), std::string::npos) << "Cancel wrote the Settings page: " << after;
  EXPECT_NE(after.find("\"/MAINPOSX\" = 50"), std::string::npos) << after;

  // While the sheet is open, a click on the icon does not open a second.
  ClickTrayIcon();
  ASSERT_TRUE(WaitForSheet(w));
  ClickTrayIcon();
  x11.WaitSettled();
  std::string ids = x11.Search("^Hollowmere Pro$");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), '\n'), 1) << ids;
  CancelSheet(w);
  ASSERT_TRUE(WaitSheetGone());
}

// The Settings page for real: a new port typed in, OK, the restart box,
// the value read back with twreg; the sheet moved, closed and opened again
// stands where it was left.
TEST_F(TrayWindow, SettingsPageSavesThePortAndTheSheetKeepsItsPlace) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  ASSERT_TRUE(x11.StartHmpro());
  ClickTrayIcon();
  FoundWindow w;
  ASSERT_TRUE(WaitForSheet(w));
  Xdotool({"windowmove", w.id, "120", "70"});
  ASSERT_TRUE(X11Session::WaitFor([&] { return FindSheet(w) && w.x == 120 && w.y == 70; }, 8000));
  ASSERT_EQ(w.x, 120);
  ASSERT_EQ(w.y, 70);

  Screenshot rules, settings;
  ASSERT_TRUE(x11.Shot(rules));
  ClickIn(w, kSettingsTabX, kTabY);
  // The Settings page fills the page area with its controls: much of it
  // changes from the Rules page.
  const Rect pageArea{w.x + 10, w.y + 60, w.x + w.width - 10, w.y + w.height - 60};
  const int total = Screenshot::Samples(pageArea, 3);
  ASSERT_TRUE(x11.ShotWhen(settings, [&](const Screenshot& shot) {
    return shot.CountChanged(rules, pageArea, 3) > total / 20;
  }));
  int changed = settings.CountChanged(rules, pageArea, 3);
  EXPECT_GT(changed, total / 20) << "the Settings page does not show";

  ClickIn(w, kPortFieldX, kPortFieldY);
  Xdotool({"key", "ctrl+a"});
  Xdotool({"type", "2110"});
  // The change enables Apply (third button from the right, greyed until
  // then): its face is drawn anew.
  const Rect apply{w.x + w.width - 270, w.y + w.height - 34, w.x + w.width - 200, w.y + w.height - 14};
  Screenshot typed;
  ASSERT_TRUE(x11.ShotWhen(typed, [&](const Screenshot& shot) { return shot.CountChanged(settings, apply) > 20; }));
  int applyChanged = typed.CountChanged(settings, apply);
  EXPECT_GT(applyChanged, 20) << "Apply did not change when the port was typed";
  Xdotool({"key", "Return"});  // OK
  // The port changed: the restart box comes over the sheet, then the
  // sheet ends.
  std::string box;
  EXPECT_TRUE(X11Session::WaitFor([&] {
    std::istringstream ids(x11.Search("^Hollowmere Pro$"));
    for (std::string id; std::getline(ids, id);)
      if (!id.empty() && id != w.id) box = id;
    return !box.empty();
  })) << "no restart box";
  if (!box.empty()) {
    x11.WaitSettled(box);
    Xdotool({"windowfocus", box});
  }
  Xdotool({"key", "Return"});
  ASSERT_TRUE(WaitSheetGone());
  EXPECT_EQ(Setting("ListenPort"), "2110\n");
  EXPECT_EQ(Setting("MainPosX"), "120\n");
  EXPECT_EQ(Setting("MainPosY"), "70\n");
  EXPECT_EQ(Setting("SeparatorChar"), "64\n");
  EXPECT_EQ(Setting("TidyDays"), "7\n");

  ClickTrayIcon();
  ASSERT_TRUE(WaitForSheet(w));
  EXPECT_EQ(w.x, 120);
  EXPECT_EQ(w.y, 70);
  CancelSheet(w);
  ASSERT_TRUE(WaitSheetGone());
}

// Text that is no number in the port field: OK keeps the port and says so
// ("abc" became 1, and OK stored ListenPort=1 without a word).
TEST_F(TrayWindow, SettingsPageKeepsThePortWhenTheTextIsNoNumber) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  // A port the field can show (it shows one above 32000 as 32000).
  port = std::to_string(20000 + getpid() % 12000);
  hmtest::WriteFile(x11.UserConfig() + "/hmpro_usr.dat",
                    "1\r\n\"/\"\r\n\"/CONFIGURED\" = 1\r\n\"/LISTENPORT\" = " + port + "\r\n~\r\n");
  ASSERT_TRUE(x11.StartHmpro());
  ClickTrayIcon();
  FoundWindow w;
  ASSERT_TRUE(WaitForSheet(w));
  ASSERT_TRUE(x11.WaitSettled(w.id));
  Screenshot rules, settings;
  ASSERT_TRUE(x11.Shot(rules));
  // Under load a click may be lost: click the tab until the Settings page
  // shows (much of the page area changes from the Rules page).
  const Rect pageArea{w.x + 10, w.y + 60, w.x + w.width - 10, w.y + w.height - 60};
  const int total = Screenshot::Samples(pageArea, 3);
  bool shown = false;
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    ClickIn(w, kSettingsTabX, kTabY);
    auto drawn = [&](const Screenshot& shot) { return shot.CountChanged(rules, pageArea, 3) > total / 20; };
    shown = x11.ShotWhen(settings, drawn, 4000) && drawn(settings);
  }
  ASSERT_TRUE(shown) << "the Settings page does not show";
  ClickIn(w, kPortFieldX, kPortFieldY);
  Xdotool({"key", "ctrl+a"});
  Xdotool({"type", "abc"});
  x11.WaitSettled(w.id);
  Xdotool({"key", "Return"});  // OK
  // The box that says the port stays comes over the sheet.
  std::string box;
  EXPECT_TRUE(X11Session::WaitFor([&] {
    std::istringstream ids(x11.Search("^Hollowmere Pro$"));
    for (std::string id; std::getline(ids, id);)
      if (!id.empty() && id != w.id) box = id;
    return !box.empty();
  })) << x11.Search("^Hollowmere Pro$");
  if (!box.empty()) {
    x11.WaitSettled(box);
    Xdotool({"windowfocus", box});
  }
  Xdotool({"key", "Return"});
  ASSERT_TRUE(WaitSheetGone());
  EXPECT_EQ(Setting("ListenPort"), port + "\n");
}

// A viewer the tray cannot start is told in a box (only the log heard of
// it), and the program goes on: hmpro runs from a folder without the
// viewers.
TEST_F(TrayWindow, ProgramThatCannotStartIsToldInABox) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  const std::string folder = x11.dir / "lonely";
  fs::create_directories(folder);
  fs::copy_file(hmtest::BinPath("hmpro"), folder + "/hmpro");
  tw::ChildProcess* hmpro = x11.StartProgram(folder + "/hmpro");
  ASSERT_NE(hmpro, nullptr);
  ASSERT_TRUE(X11Session::WaitFor([&] { return x11.Log().find("Tray icon") != std::string::npos; }))
      << x11.Log();
  x11.WaitTrayIconDrawn();
  const std::string logLine = "Unable to launch '" + folder + "/twlogvwr -hmpr', error 2 (";
  // "Log File Viewer..." is the menu's third item. Under load the menu may
  // not take the keys at once: open it again and retry a few times.
  FoundWindow box;
  ASSERT_TRUE(x11.ChooseFromTrayMenu("Down", 3, [&] { return x11.Find("^Hollowmere Pro$", box); })) << x11.Log();
  EXPECT_NE(x11.Log().find(logLine), std::string::npos) << x11.Log();
  EXPECT_GT(box.width, 200);
  EXPECT_LT(box.width, 700) << "the box, not the sheet";
  Xdotool({"windowfocus", box.id});
  Xdotool({"key", "Return"});
  EXPECT_TRUE(X11Session::WaitFor([&] { return x11.Search("^Hollowmere Pro$").empty(); }));
  EXPECT_EQ(hmpro->Wait(0), -1) << "hmpro still runs";
}

// Stop from the tray menu, or "hmpro -stop", while the tray's About box is
// open ends the program within seconds (the stop waited until the box was
// closed: GTK's own message box runs a loop that no stop could end).
TEST_F(TrayWindow, StopWithAboutOpenEndsTheProgram) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  enum class Way { TrayMenu, StopCommand };
  for (Way way : {Way::TrayMenu, Way::StopCommand}) {
    SCOPED_TRACE(way == Way::TrayMenu ? "Stop from the tray menu" : "hmpro -stop");
    X11Session x;
    ASSERT_TRUE(x.Start(X11Session::TrayHost::Trayer));
    fs::create_directories(x.UserConfig());
    hmtest::WriteFile(x.UserConfig() + "/hmpro_usr.dat",
                      "1\r\n\"/\"\r\n\"/CONFIGURED\" = 1\r\n\"/LISTENPORT\" = " + port + "\r\n~\r\n");
    ASSERT_TRUE(x.StartHmpro());
    FoundWindow about;
    ASSERT_TRUE(x.ChooseFromTrayMenu(2, [&] { return x.Find("^About Hollowmere Pro$", about); }))
        << "no About box";
    int rc = -1;
    auto ended = [&] { return (rc = x.hmpro().Wait(0)) != -1; };
    if (way == Way::TrayMenu) {
      EXPECT_TRUE(x.ChooseFromTrayMenu(1, ended, 5000)) << "Stop did not end the program; log:\n" << x.Log();
    } else {
      tw::ChildProcess* stop = x.StartProgram("hmpro", {"-stop"});
      ASSERT_TRUE(stop);
      EXPECT_EQ(stop->Wait(10000), 0);
      EXPECT_TRUE(X11Session::WaitFor(ended, 5000)) << "-stop did not end the program; log:\n" << x.Log();
    }
    EXPECT_EQ(rc, 0);
    EXPECT_NE(x.Log().find("Hollowmere Pro stopped"), std::string::npos) << x.Log();
  }
}

// On the first run, Return in "Initial setup" picks "Wizard", its default
// (it picked "Manual", and the sheet opened): from a folder without the
// wizard, the tray then tells that it could not start it.
TEST_F(TrayWindow, ReturnInInitialSetupPicksTheWizard) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  hmtest::WriteFile(x11.UserConfig() + "/hmpro_usr.dat", "1\r\n\"/\"\r\n\"/LISTENPORT\" = " + port + "\r\n~\r\n");
  const std::string folder = x11.dir / "lonely";
  fs::create_directories(folder);
  fs::copy_file(hmtest::BinPath("hmpro"), folder + "/hmpro");
  ASSERT_NE(x11.StartProgram(folder + "/hmpro"), nullptr);
  FoundWindow setup;
  ASSERT_TRUE(x11.WaitFind("^Initial setup$", setup)) << x11.Log();
  Xdotool({"windowfocus", setup.id});
  Xdotool({"key", "Return"});
  EXPECT_TRUE(X11Session::WaitFor([&] { return x11.Log().find("Unable to launch '" + folder + "/firstrun'") != std::string::npos; },
                                  8000))
      << "the wizard was not chosen; log:\n" << x11.Log();
}

// Setting the outside stop event closes an open sheet within its 250 ms
// tick, and nothing typed into it is saved.
TEST_F(TrayWindow, OutsideStopEventClosesTheSheetWithoutWriting) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  ASSERT_TRUE(x11.StartHmpro());
  ClickTrayIcon();
  FoundWindow w;
  ASSERT_TRUE(WaitForSheet(w));
  ClickIn(w, kSettingsTabX, kTabY);
  ClickIn(w, kPortFieldX, kPortFieldY);
  Xdotool({"key", "ctrl+a"});
  Xdotool({"type", "3333"});
  tw::ChildProcess* set =
      x11.StartProgram("event_tool", {"set", "Hollowmere-{5E2B7C41-9D03-4F6A-B1C8-3A7D90E2F614}-Exit"});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Wait(5000), 0) << "nobody holds the event while the sheet is open";
  ASSERT_TRUE(WaitSheetGone());
  EXPECT_EQ(Setting("ListenPort"), port + "\n");
  EXPECT_EQ(Setting("TidyDays"), "");
  EXPECT_NE(x11.Log().find("Configuration closed by a stop request"), std::string::npos);
  // The program goes on; the icon opens the sheet again, and the stop
  // that was used up does not close the new one.
  ClickTrayIcon();
  ASSERT_TRUE(WaitForSheet(w));
  EXPECT_FALSE(x11.WaitGone("^Hollowmere Pro$", 1500)) << "the used-up stop closed the new sheet";
  CancelSheet(w);
  ASSERT_TRUE(WaitSheetGone());
  std::string log = x11.Log();
  size_t first = log.find("Configuration closed by a stop request");
  EXPECT_EQ(log.find("Configuration closed by a stop request", first + 1), std::string::npos) << log;
}

// F1 in the sheet opens the help page of the active page, whatever has
// the focus (the main program forwards every help request to the sheet).
TEST_F(TrayWindow, F1ShowsTheActivePagesHelp) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  ASSERT_TRUE(x11.StartHmpro());
  ClickTrayIcon();
  FoundWindow w;
  ASSERT_TRUE(WaitForSheet(w));
  ClickIn(w, kSettingsTabX, kTabY);
  ClickIn(w, kPortFieldX, kPortFieldY);  // the focus in a control of the page
  Xdotool({"key", "F1"});
  EXPECT_TRUE(X11Session::WaitFor([&] { return !x11.Search("^Help: Settings page$").empty(); }));
  // Escape closes it, as it closes any window of the desktop.
  FoundWindow help;
  ASSERT_TRUE(x11.Find("^Help: Settings page$", help));
  x11.Click(help.x + help.width / 2, help.y + help.height / 2);
  Xdotool({"key", "Escape"});
  EXPECT_TRUE(x11.WaitGone("^Help: Settings page$")) << "Escape left the help window open";
}

// The About page: the logo (resource 157, decoded here with the shared
// decoder) is found in a screenshot, 8 pixels from the page's left edge and
// 8 pixels above its bottom edge.
TEST_F(TrayWindow, AboutPageDrawsTheLogo) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  std::string gif = hmtest::ReadFile(hmtest::BinPath("resources/157.gif"));
  HM_REQUIRE(!gif.empty(), "the logo resources/157.gif beside the program");
  tw::GifList list;
  ASSERT_EQ(tw::ParseGif(reinterpret_cast<const uint8_t*>(gif.data()), gif.size(), list), tw::GifResult::Ok);
  tw::Dib logo;
  ASSERT_EQ(tw::GifToDib(list, 0, logo), tw::GifResult::Ok);
  const int lw = logo.Width(), lh = logo.Height();
  ASSERT_GT(lw, 4);
  ASSERT_GT(lh, 4);

  ASSERT_TRUE(x11.StartHmpro());
  ClickTrayIcon();
  FoundWindow w;
  ASSERT_TRUE(WaitForSheet(w));
  ClickIn(w, kAboutTabX, kTabY);
  Screenshot s;
  // Where the whole logo matches, pixel for pixel.
  const Rect sheet{w.x, w.y, w.x + w.width, w.y + w.height};
  std::optional<hmtest::Point> found;
  ASSERT_TRUE(x11.ShotWhen(s, [&](const Screenshot& shot) { return (found = shot.Find(logo, sheet)).has_value(); }));
  const int foundX = found ? found->x : -1, foundY = found ? found->y : -1;
  ASSERT_GE(foundX, 0) << "the logo is not on the About page";
  // The page's edges: the notebook's frame line, found from the logo
  // outwards through the page's background.
  uint32_t background = s.At(foundX - 1, foundY + lh / 2);
  int left = s.WalkWhile(background, foundX - 1, foundY + lh / 2, -1, 0, w.x);
  int bottom = s.WalkWhile(background, foundX + lw / 2, foundY + lh, 0, 1, w.y + w.height);
  EXPECT_EQ(foundX - (left + 1), 8) << "logo at " << foundX << "," << foundY << ", page edge at x " << left;
  EXPECT_EQ(bottom - (foundY + lh), 8) << "logo at " << foundX << "," << foundY << ", page edge at y " << bottom;
}

// Only OK marks the program configured: with the first-run request still
// open, Cancel leaves "Configured" unwritten (the prompt comes back at the
// next start), and OK then writes it. The first-run request also opens
// the help page on configuring.
TEST_F(TrayWindow, OnlyOkMarksTheProgramConfigured) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  hmtest::WriteFile(x11.UserConfig() + "/hmpro_usr.dat",
                    "1\r\n\"/\"\r\n\"/CONFIGWIZARD\" = 1\r\n\"/LISTENPORT\" = " + port + "\r\n~\r\n");
  ASSERT_TRUE(x11.StartHmpro());
  FoundWindow w;
  ASSERT_TRUE(WaitForSheet(w)) << "the first-run request opens the sheet";
  EXPECT_FALSE(x11.Search("^Help: Configuring Hollowmere Pro$", true).empty());
  CancelSheet(w);
  ASSERT_TRUE(WaitSheetGone());
  EXPECT_EQ(Setting("Configured"), "");
  ClickTrayIcon();
  ASSERT_TRUE(WaitForSheet(w));
  ClickIn(w, kRulesTabX, kTabY);
  Xdotool({"key", "Return"});  // OK
  ASSERT_TRUE(WaitSheetGone());
  EXPECT_EQ(Setting("Configured"), "1\n");
}

}  // namespace

namespace {

using hmtest::ColourRun;
using hmtest::WideRuns;

constexpr uint32_t kBandRgb[5] = {0x00FF00, 0xC0FF00, 0xFFFF00, 0xFFC000, 0xFF0000};

// The Rating graph's top: the first row of the page with band 1's green
// (-1 when there is none).
int GraphTop(const Screenshot& s, const FoundWindow& w) {
  return s.FirstRowWith(kBandRgb[0], Rect{w.x, w.y + 40, w.x + w.width, w.y + w.height / 2});
}
// The Rating page is drawn: the graph's five bands show.
bool RatingPageDrawn(const Screenshot& s, const FoundWindow& w) {
  const int top = GraphTop(s, w);
  return top >= 0 && WideRuns(s.Runs(top + 20, w.x, w.x + w.width - 1), 40).size() == 5;
}

}  // namespace

// The Rating page: the graph shows the five bands in their colours, in
// order; dragging border 2 shows its value beside it, moves it, stops at
// its neighbour, greys the emptied band's button, and OK stores only the
// border that changed.
TEST_F(TrayWindow, RatingPageBandsAndDrag) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  ASSERT_TRUE(x11.StartHmpro());
  ClickTrayIcon();
  FoundWindow w;
  ASSERT_TRUE(WaitForSheet(w));
  ClickIn(w, kRatingTabX, kTabY);
  Screenshot s;
  ASSERT_TRUE(x11.ShotWhen(s, [&](const Screenshot& shot) { return RatingPageDrawn(shot, w); }));

  // The graph's top: the first row of the page with band 1's green.
  int top = GraphTop(s, w);
  ASSERT_GE(top, 0) << "no green band on the Rating page";
  const int row = top + 20;
  std::vector<ColourRun> bands = WideRuns(s.Runs(row, w.x, w.x + w.width - 1), 40);
  ASSERT_EQ(bands.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bands[i].colour, kBandRgb[i]) << "band " << i + 1;
  // Equal widths at 2, 4, 6, 8: each band a fifth of the scale.
  for (int i = 1; i < 5; ++i) EXPECT_NEAR(bands[i].to - bands[i].from, bands[0].to - bands[0].from, 2);

  // Border 2 (at 4.0) is the line between bands 2 and 3.
  const int border = bands[1].to + 1;
  const int step = bands[1].to - bands[1].from + 2;  // 2.0 on the scale
  Xdotool({"mousemove", std::to_string(border), std::to_string(row), "mousedown", "1"});
  tw::SleepMs(300);
  Xdotool({"mousemove", std::to_string(border + step / 4), std::to_string(row)});
  tw::SleepMs(300);
  Xdotool({"mousemove", std::to_string(border + step / 2), std::to_string(row)});
  // The value's label stands right of the line near the graph's top, in
  // colours of neither band nor line.
  auto labelPixels = [&](const Screenshot& shot) {
    return shot.CountIf(Rect{border + step / 2 + 3, top + 1, border + step / 2 + 30, top + 16},
                        [](uint32_t c) { return c != kBandRgb[1] && c != kBandRgb[2] && c != 0; });
  };
  Screenshot mid;
  ASSERT_TRUE(x11.ShotWhen(mid, [&](const Screenshot& shot) { return labelPixels(shot) > 60; }));
  int label = labelPixels(mid);
  EXPECT_GT(label, 60) << "no value label while dragging";
  // Far past border 3: the border stops there.
  Xdotool({"mousemove", std::to_string(border + 2 * step), std::to_string(row)});
  tw::SleepMs(300);
  Xdotool({"mouseup", "1"});
  Screenshot after;
  ASSERT_TRUE(x11.ShotWhen(after, [&](const Screenshot& shot) {
    return WideRuns(shot.Runs(row, w.x, w.x + w.width - 1), 40).size() == 4;
  }));
  std::vector<ColourRun> moved = WideRuns(after.Runs(row, w.x, w.x + w.width - 1), 40);
  ASSERT_EQ(moved.size(), 4u) << "band 3 should be empty";
  EXPECT_EQ(moved[1].colour, kBandRgb[1]);
  EXPECT_NEAR(moved[1].to, bands[2].to, 1) << "border 2 passed border 3";
  EXPECT_EQ(moved[2].colour, kBandRgb[3]);
  // Band 3's button is drawn in its darker colour.
  int dark = after.Count(0x808000, Rect{w.x, top, w.x + w.width, w.y + w.height - 50});
  EXPECT_GT(dark, 500) << "band 3's button is not greyed";

  ClickIn(w, w.width - 59, w.height - 24);  // OK
  ASSERT_TRUE(WaitSheetGone());
  EXPECT_EQ(Setting("Rating2"), "60\n");
  EXPECT_EQ(Setting("Rating1"), "");
  EXPECT_EQ(Setting("Rating3"), "");
}

// The Patterns page lists the shipped lists; a double-click opens the
// editor with its hint; a line typed and saved lands in the user's list,
// and the shipped list stays as it was.
TEST_F(TrayWindow, ListEditorShowsTheHintAndSaves) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  ASSERT_TRUE(x11.StartHmpro());
  ClickTrayIcon();
  FoundWindow w;
  ASSERT_TRUE(WaitForSheet(w));
  ClickIn(w, kPatternsTabX, kTabY);
  // The second list in the page's order (by name, shipped and user lists
  // together).
  std::set<std::string> names;
  for (auto& f : fs::directory_iterator(std::string(HM_SOURCE_DIR) + "/rules"))
    if (f.path().extension() == ".sls" || f.path().extension() == ".lst") names.insert(f.path().stem().string());
  ASSERT_GE(names.size(), 2u);
  const std::string list = *std::next(names.begin());
  Xdotool({"mousemove", std::to_string(w.x + 120), std::to_string(w.y + 157), "click", "--repeat", "2", "--delay",
           "80", "1"});
  FoundWindow e;
  ASSERT_TRUE(x11.WaitFind("^" + list + "$", e));
  ASSERT_TRUE(x11.WaitSettled(e.id));
  Screenshot shot;
  ASSERT_TRUE(x11.Shot(shot, e.id));
  ASSERT_EQ(int(shot.width), e.width);
  // The hint is a line of dark text between the text box and the buttons.
  int hintRowDark = shot.CountIf(Rect{8, e.height - 80, e.width - 8, e.height - 45}, hmtest::IsDark);
  EXPECT_GT(hintRowDark, 200) << "no hint under the list";

  // Type a line at the end and save.
  Xdotool({"mousemove", std::to_string(e.x + 100), std::to_string(e.y + 60), "click", "1"});
  Xdotool({"key", "ctrl+End"});
  Xdotool({"type", "*zqxwindowtest*"});
  Xdotool({"key", "Return"});
  x11.WaitSettled(e.id);
  Xdotool({"mousemove", std::to_string(e.x + 87), std::to_string(e.y + e.height - 26), "click", "1"});
  EXPECT_TRUE(x11.WaitGone("^" + list + "$"));
  std::string rules = x11.DataRoot() + "/rules/";
  std::string user = hmtest::ReadFile(rules + list + ".lst");
  EXPECT_NE(user.find("*zqxwindowtest*\r\n"), std::string::npos) << user;
  EXPECT_EQ(hmtest::ReadFile(rules + list + ".sls").find("zqxwindowtest"), std::string::npos);
  CancelSheet(w);
  ASSERT_TRUE(WaitSheetGone());
}

// The Actions dialog of band 2: clearing "Archive message to" disables the
// folder field and its "..." button.
TEST_F(TrayWindow, ActionsDialogFolderButtonFollowsTheField) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  ASSERT_TRUE(x11.StartHmpro());
  ClickTrayIcon();
  FoundWindow w;
  ASSERT_TRUE(WaitForSheet(w));
  ClickIn(w, kRatingTabX, kTabY);
  Screenshot s;
  // Band 2's button: the first row of its colour below the graph.
  const Rect buttonColumn{w.x + w.width / 2, w.y + w.height / 2 - 60, w.x + w.width / 2 + 1, w.y + w.height - 50};
  ASSERT_TRUE(
      x11.ShotWhen(s, [&](const Screenshot& shot) { return shot.FirstRowWith(kBandRgb[1], buttonColumn) >= 0; }));
  int buttonY = s.FirstRowWith(kBandRgb[1], buttonColumn);
  if (buttonY >= 0) buttonY += 8;
  ASSERT_GE(buttonY, 0);
  Xdotool({"mousemove", std::to_string(w.x + w.width / 2), std::to_string(buttonY), "click", "1"});
  FoundWindow d;
  ASSERT_TRUE(x11.WaitFind("^Actions - Rating 2.1 to 4.0$", d));
  ASSERT_TRUE(x11.WaitSettled(d.id));
  // The darkest pixel of the "..." button (right of the folder field).
  auto darkest = [&](const Screenshot& shot) { return shot.Darkest(Rect{d.width - 30, 130, d.width - 8, 156}); };
  Screenshot before, after;
  ASSERT_TRUE(x11.Shot(before, d.id));
  Xdotool({"mousemove", std::to_string(d.x + 19), std::to_string(d.y + 110), "click", "1"});  // archive off
  X11Session::WaitFor([&] { return x11.Shot(after, d.id) && darkest(after) > darkest(before) + 3 * 0x30; }, 8000);
  // Its dots are dark while enabled and grey once disabled.
  EXPECT_LT(darkest(before), 3 * 0x70) << "the \"...\" button is not drawn enabled";
  EXPECT_GT(darkest(after), darkest(before) + 3 * 0x30) << "the \"...\" button stayed enabled";
  // Cancel: nothing of the band is written.
  Xdotool({"mousemove", std::to_string(d.x + d.width - 142), std::to_string(d.y + d.height - 27), "click", "1"});
  EXPECT_TRUE(x11.WaitGone("^Actions - Rating"));
  EXPECT_EQ(Setting("Archive2"), "");
  CancelSheet(w);
  ASSERT_TRUE(WaitSheetGone());
}

// The Actions dialog's OK refuses an archive folder that cannot be
// entered: the "Error" box comes, the dialog stays open, and nothing of
// the band is written. A double-click on band 3 in the graph opens it.
TEST_F(TrayWindow, ActionsDialogRefusesAMissingFolder) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool"), "xdotool is not installed");
  ASSERT_TRUE(x11.StartHmpro());
  ClickTrayIcon();
  FoundWindow w;
  ASSERT_TRUE(WaitForSheet(w));
  ClickIn(w, kRatingTabX, kTabY);
  Screenshot s;
  ASSERT_TRUE(x11.ShotWhen(s, [&](const Screenshot& shot) { return RatingPageDrawn(shot, w); }));
  int top = GraphTop(s, w);
  ASSERT_GE(top, 0);
  std::vector<ColourRun> bands = WideRuns(s.Runs(top + 20, w.x, w.x + w.width - 1), 40);
  ASSERT_EQ(bands.size(), 5u);
  int middle = (bands[2].from + bands[2].to) / 2;
  Xdotool({"mousemove", std::to_string(middle), std::to_string(top + 20), "click", "--repeat", "2", "--delay", "80",
           "1"});
  FoundWindow d;
  ASSERT_TRUE(x11.WaitFind("^Actions - Rating 4.1 to 6.0$", d));
  ASSERT_TRUE(x11.WaitSettled(d.id));
  // The folder field: all of it replaced by a folder that is not there.
  Xdotool({"mousemove", std::to_string(d.x + 150), std::to_string(d.y + 143), "click", "1"});
  Xdotool({"key", "ctrl+a"});
  Xdotool({"type", x11.dir / "no-such-folder"});
  x11.WaitSettled(d.id);
  Xdotool({"mousemove", std::to_string(d.x + d.width - 234), std::to_string(d.y + d.height - 26), "click", "1"});
  FoundWindow box;
  EXPECT_TRUE(x11.WaitFind("^Error$", box)) << "no error box";
  FoundWindow still;
  EXPECT_TRUE(x11.Find("^Actions - Rating 4.1 to 6.0$", still)) << "the dialog closed";
  EXPECT_EQ(Setting("Archive3"), "");
  EXPECT_EQ(Setting("ArchivePath3"), "");
}

// With 14-point desktop fonts the Rating page and the Actions dialog lay
// out from the font: the graph's numbers are drawn in it (they stayed at a
// fixed small size), and the Actions dialog opens at least as large as it
// needs and can grow.
TEST_F(TrayWindow, RatingPageAndActionsFollowALargerFont) {
  HM_REQUIRE(fs::exists("/usr/bin/xdotool") && fs::exists(X11Session::kXprop), "xdotool and xprop");
  X11Session large;
  ASSERT_TRUE(large.Start(X11Session::TrayHost::Trayer, 14));
  fs::create_directories(large.UserConfig());
  hmtest::WriteFile(large.UserConfig() + "/hmpro_usr.dat",
                    "1\r\n\"/\"\r\n\"/CONFIGURED\" = 1\r\n\"/LISTENPORT\" = " + port + "\r\n~\r\n");
  ASSERT_TRUE(large.StartHmpro());
  large.ClickTrayIcon();
  FoundWindow w;
  ASSERT_TRUE(large.WaitFind("^Hollowmere Pro$", w));
  ASSERT_TRUE(large.WaitSettled(w.id));
  // The Rating tab, from the first tab by the keyboard (the tabs are wider
  // in this font).
  large.Click(w.x + 40, w.y + 25);
  for (int i = 0; i < 4; ++i) large.Xdotool({"key", "ctrl+Page_Down"});
  Screenshot s;
  ASSERT_TRUE(large.ShotWhen(s, [&](const Screenshot& shot) { return RatingPageDrawn(shot, w); }));
  const int top = GraphTop(s, w);
  ASSERT_GE(top, 0);
  const std::vector<ColourRun> bands = WideRuns(s.Runs(top + 20, w.x, w.x + w.width - 1), 40);
  ASSERT_EQ(bands.size(), 5u);
  // The number 8 under its tick (the border between bands 4 and 5): the
  // rows with dark pixels around it, between the bands' bottom and band
  // 1's button; the frame line and the tick add three to the number's.
  const int x0 = bands[0].from, x1 = bands[4].to;
  const int bottom = s.WalkWhile(kBandRgb[0], bands[0].from + 5, top + 20, 0, 1, w.y + w.height);
  const int button = s.FirstRowWith(kBandRgb[0], Rect{x0 + 20, bottom + 2, x0 + 21, w.y + w.height});
  ASSERT_GT(button, bottom);
  const int eight = bands[3].to + 1;
  int digitRows = 0;
  for (int y = bottom + 1; y < button; ++y) digitRows += s.CountIf(Rect{eight - 6, y, eight + 7, y + 1}, hmtest::IsDark) > 0;
  EXPECT_GE(digitRows, 13) << "the graph's numbers are not drawn in the desktop's font";

  // Band 2's button opens its Actions dialog.
  large.Click((x0 + x1) / 2, s.FirstRowWith(kBandRgb[1], Rect{(x0 + x1) / 2, button, (x0 + x1) / 2 + 1, w.y + w.height}) + 8);
  FoundWindow d;
  ASSERT_TRUE(large.WaitFind("^Actions - Rating 2.1 to 4.0$", d));
  ASSERT_TRUE(large.WaitSettled(d.id));
  const hmtest::SizeHints hints = large.Hints(d.id);
  EXPECT_GT(hints.minWidth, 0);
  EXPECT_GE(d.width, hints.minWidth) << "opened smaller than it needs";
  EXPECT_GE(d.height, hints.minHeight) << "opened smaller than it needs";
  EXPECT_TRUE(hints.maxWidth == 0 || hints.maxWidth > d.width) << "the dialog cannot grow";
  large.Xdotool({"key", "Escape"});
  EXPECT_TRUE(large.WaitGone("^Actions - Rating"));
}
