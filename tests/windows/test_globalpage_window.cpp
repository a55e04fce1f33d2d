// The Settings page's port field for real, under Xvfb: text that is no
// port from 1 to 32000 keeps the port, and the page says so when the user
// leaves the field and again on Apply ("abc", Tab, Apply stored
// ListenPort=1 with only the restart box); a stored port above the range
// is shown and kept as it is (OK rewrote it to 32000, with a "Port change"
// box the user did not cause).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "screenshot.h"
#include "testsupport.h"
#include "x11session.h"

namespace fs = std::filesystem;

namespace {

using hmtest::FoundWindow;
using hmtest::Rect;
using hmtest::Screenshot;
using hmtest::X11Session;

class SettingsPageWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    HM_REQUIRE(X11Session::Available(), "Xvfb, xwd, xdotool and the fonts of the window tests");
    ASSERT_TRUE(x11.Start(X11Session::TrayHost::None));
    fs::create_directories(x11.UserConfig());
  }
  // A configured user whose hmpro listens on `port`.
  void Settings(const std::string& port) {
    hmtest::WriteFile(x11.UserConfig() + "/hmpro_usr.dat",
                      "1\r\n\"/\"\r\n\"/CONFIGURED\" = 1\r\n\"/LISTENPORT\" = " + port + "\r\n~\r\n");
  }
  std::string Setting(const char* name) {
    std::string out = x11.Output(hmtest::BinPath("twreg"), {"get", "user", "hmpro", "/", name});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // hmpro, then its sheet on the Settings page: a second start opens the
  // running one's configuration.
  void OpenSettingsPage() {
    ASSERT_TRUE(x11.StartHmpro());
    ASSERT_TRUE(x11.StartProgram("hmpro"));
    ASSERT_TRUE(x11.WaitFind("^Hollowmere Pro$", sheet)) << x11.Log();
    Screenshot rules;
    ASSERT_TRUE(X11Session::WaitFor([&] { return x11.Shot(rules, sheet.id) && Drawn(rules); }));
    // Under load a click may be lost: click the tab until the page shows.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
      Click(kSettingsTabX, kTabY);
      shown = X11Session::WaitFor([&] { return x11.Shot(page, sheet.id) && Changed(rules, page) > 2000; }, 4000);
    }
    ASSERT_TRUE(shown) << "the Settings page does not show";
  }
  // Most of the sheet drawn (not the bare black of a new window).
  static bool Drawn(const Screenshot& s) {
    Rect all{0, 0, int(s.width), int(s.height)};
    return s.CountIf(all, [](uint32_t c) { return hmtest::Brightness(c) > 600; }) > int(s.width * s.height / 2);
  }
  static int Changed(const Screenshot& a, const Screenshot& b) {
    return b.CountChanged(a, Rect{0, 0, int(std::min(a.width, b.width)), int(std::min(a.height, b.height))});
  }
  void Click(int x, int y) {
    x11.Xdotool({"mousemove", std::to_string(sheet.x + x), std::to_string(sheet.y + y), "click", "1"});
  }
  // The port field holding `text`, typed over what it held.
  void TypeIntoPortField(const std::string& text) {
    Click(kPortFieldX, kPortFieldY);
    x11.Xdotool({"key", "ctrl+a"});
    x11.Xdotool({"type", text});
  }
  // A box over the sheet: another window of the program's title.
  bool WaitForBox(FoundWindow& box, int ms = 8000) {
    return X11Session::WaitFor([&] {
      std::istringstream ids(x11.Search("^Hollowmere Pro$"));
      for (std::string id; std::getline(ids, id);)
        if (!id.empty() && id != sheet.id) {
          box.id = id;
          return true;
        }
      return false;
    }, ms);
  }
  void DismissBox(const FoundWindow& box) {
    x11.Xdotool({"windowfocus", box.id});
    x11.Xdotool({"key", "Return"});
    EXPECT_TRUE(X11Session::WaitFor([&] { return x11.Search("^Hollowmere Pro$").find(box.id) == std::string::npos; }));
  }
  // The sheet's buttons along its bottom edge, and the Settings page's
  // tab and port field, as GTK lays them out in the session's look.
  void Apply() { Click(sheet.width - 235, sheet.height - 24); }
  void Ok() { Click(sheet.width - 60, sheet.height - 24); }
  static constexpr int kSettingsTabX = 122, kTabY = 25, kPortFieldX = 325, kPortFieldY = 132;

  X11Session x11;
  FoundWindow sheet;
  Screenshot page;  // the Settings page as it opened
};

}  // namespace

TEST_F(SettingsPageWindow, NoNumberTabAndApplyKeepThePortAndSaySo) {
  const std::string port = std::to_string(20000 + getpid() % 12000);
  for (const char* typed : {"abc", "0", "32001", "99999999999"}) {
    SCOPED_TRACE(typed);
    Settings(port);
    OpenSettingsPage();
    TypeIntoPortField(typed);
    x11.Xdotool({"key", "Tab"});
    // Leaving the field: the field shows the port again and a line below
    // the fields says the text was not taken.
    Screenshot left;
    EXPECT_TRUE(X11Session::WaitFor([&] { return x11.Shot(left, sheet.id) && Changed(page, left) > 300; }))
        << "nothing on the page said the port stays";
    Apply();
    FoundWindow box;
    ASSERT_TRUE(WaitForBox(box)) << "Apply did not say the port stays";
    DismissBox(box);
    EXPECT_EQ(Setting("ListenPort"), port);
    // No second box (the restart box of a changed port) follows.
    EXPECT_FALSE(WaitForBox(box, 1500)) << "a box after the port was kept";
    Ok();
    EXPECT_TRUE(x11.WaitGone("^Hollowmere Pro$")) << x11.Search(".");
    EXPECT_EQ(Setting("ListenPort"), port);
    x11.Tool(hmtest::BinPath("hmpro"), {"-stop"});
    EXPECT_EQ(x11.hmpro().Wait(15000), 0);
  }
}

TEST_F(SettingsPageWindow, StoredPortAboveTheRangeIsShownAndKept) {
  Settings("40000");
  OpenSettingsPage();
  // OK as the page opened: no box, the port as stored.
  Ok();
  FoundWindow box;
  EXPECT_FALSE(WaitForBox(box, 2000)) << "a box the user did not cause";
  EXPECT_TRUE(x11.WaitGone("^Hollowmere Pro$"));
  EXPECT_EQ(Setting("ListenPort"), "40000");
}
