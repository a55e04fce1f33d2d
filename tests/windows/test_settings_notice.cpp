// Settings that cannot be saved, on a desktop: hmpro tells its user once,
// in a window of the tray's own beside whatever else runs; OK closes it,
// and a stop request still ends the program while it is shown.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "testsupport.h"
#include "x11session.h"

namespace fs = std::filesystem;

namespace {

using hmtest::FoundWindow;
using hmtest::X11Session;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(SettingsNotice, SettingsThatCannotBeSavedAreShownOnceOnTheDesktop) {
  HM_REQUIRE(X11Session::Available(), "Xvfb, xwd, xdotool and the DejaVu fonts");
  X11Session x11;
  ASSERT_TRUE(x11.Start(X11Session::TrayHost::Trayer));
  // Already configured, so no first-run question comes first.
  fs::create_directories(x11.UserConfig());
  const std::string port = std::to_string(20000 + getpid() % 20000);
  hmtest::WriteFile(x11.UserConfig() + "/hmpro_usr.dat",
                    "1\r\n\"/\"\r\n\"/CONFIGURED\" = 1\r\n\"/LISTENPORT\" = " + port + "\r\n~\r\n");
  // The system collection's "hmpro" file cannot be written (a folder
  // stands in its place): the start's own saves fail, again and again.
  fs::create_directories(x11.dir / "common/config/hmpro_sys.dat");
  ASSERT_TRUE(x11.StartHmpro());
  FoundWindow w;
  ASSERT_TRUE(x11.WaitFind("^Hollowmere Warning$", w)) << x11.Log();
  const std::string told = "Settings cannot be saved in " + x11.dir / "common/config";
  EXPECT_EQ(Count(x11.Log(), told), 1u) << x11.Log();
  // One window, however many saves failed.
  EXPECT_EQ(Count(x11.Search("^Hollowmere Warning$"), "\n"), 1u);
  // Return takes its OK button and closes it.
  ASSERT_EQ(x11.Xdotool({"windowfocus", "--sync", w.id}), 0);
  ASSERT_EQ(x11.Xdotool({"key", "Return"}), 0);
  EXPECT_TRUE(x11.WaitGone("^Hollowmere Warning$")) << "OK did not close the notice";

  tw::ChildProcess* stop = x11.StartProgram("hmpro", {"-stop"});
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Wait(10000), 0);
  EXPECT_EQ(x11.hmpro().Wait(15000), 0);
  EXPECT_EQ(Count(x11.Log(), told), 1u) << x11.Log();
}

}  // namespace
