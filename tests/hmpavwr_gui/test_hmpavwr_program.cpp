// hmpavwr as the tray starts it, on Xvfb: it opens on the data root and the
// areas of the settings it finds (the running proxy's), draws its tree with
// the pending queue's and the folders' pictures, and its help book has a
// real page for each topic its windows open.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "archivelocation.h"
#include "registry.h"
#include "storedmessages.h"
#include "testsupport.h"
#include "x11session.h"

namespace fs = std::filesystem;

namespace {

std::string HelpFile(const std::string& name) { return hmtest::BinPath("help/" + name); }

}  // namespace

TEST(ArchiveViewerProgram, OpensOnTheProxysArchiveAndDrawsItsTree) {
  HM_REQUIRE(hmtest::X11Session::Available(), "Xvfb, xwd, xdotool and the fonts of the window tests");
  HM_REQUIRE(fs::exists(hmtest::BinPath("hmpavwr")), "the hmpavwr program (a build with wxWidgets)");
  hmtest::X11Session s;
  ASSERT_TRUE(s.Start(hmtest::X11Session::TrayHost::None));
  {
    // The areas the proxy registers, in the session's settings.
    hmtest::ScopedEnv data("XDG_DATA_HOME", (s.dir / "data").c_str());
    hmtest::ScopedEnv common("HOLLOWMERE_COMMON_ROOT", (s.dir / "common").c_str());
    hmtest::ScopedEnv global("HOLLOWMERE_GLOBAL_ROOT", (s.dir / "global").c_str());
    for (int band = 1; band <= 5; ++band) {
      const std::string folder = s.DataRoot() + "/archive/rating" + std::to_string(band);
      fs::create_directories(folder);
      ASSERT_TRUE(RegisterArchiveLocation(regUser,
                                          ("/Locations/Hollowmere Pro/Rating Band " + std::to_string(band)).c_str(),
                                          ("Rating Band " + std::to_string(band)).c_str(), folder.c_str(), 11 - band));
    }
    CRegistry group;
    ASSERT_TRUE(group.CreateKey(regUser, "twmsgvwr", "/Locations/Hollowmere Pro", true));
    group.SetValue("DisplayName", "Hollowmere Pro");
    ASSERT_TRUE(group.CloseKey());
  }
  fs::create_directories(s.DataRoot() + "/pending");
  hmtest::WriteFile(s.DataRoot() + "/archive/rating4/jq030101.txt", avwrtest::Stored("a@x", "one"));
  ASSERT_TRUE(s.StartProgram("hmpavwr"));
  hmtest::FoundWindow w;
  // A busy machine starts a program late.
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Archive Viewer", w, 30000));
  const hmtest::Rect window{w.x, w.y, w.x + w.width, w.y + w.height};
  hmtest::Screenshot shot;
  // The pending queue's tray (blue) and the group's folder (yellow).
  ASSERT_TRUE(s.ShotWhen(shot, [&](const hmtest::Screenshot& sh) { return sh.CountNear(0x5A8CE6, 16, window) > 20; },
                         20000));
  EXPECT_GT(shot.CountNear(0x5A8CE6, 16, window), 20);
  EXPECT_GT(shot.CountNear(0xF0C850, 16, window), 20);
}

TEST(ArchiveViewerHelp, EveryTopicItsWindowsOpenHasARealPage) {
  const std::string hhc = hmtest::ReadFile(HelpFile("hmpavwr.hhc"));
  const std::string hhp = hmtest::ReadFile(HelpFile("hmpavwr.hhp"));
  struct Topic {
    int number;
    const char* page;
    const char* mustSay;
  } topics[] = {{202, "archiveviewer.html", "Pending Queue"}, {101, "addtolists.html", "To List:"}};
  for (const Topic& t : topics) {
    const std::regex entry(std::string("\"Local\" value=\"") + t.page + "\"><param name=\"ID\" value=\"" +
                           std::to_string(t.number) + "\"");
    EXPECT_TRUE(std::regex_search(hhc, entry)) << t.number;
    EXPECT_NE(hhp.find(t.page), std::string::npos) << t.page;
    const std::string text = std::regex_replace(hmtest::ReadFile(HelpFile(t.page)), std::regex("<[^>]*>"), "");
    EXPECT_GT(text.size(), 600u) << t.page;
    EXPECT_NE(text.find(t.mustSay), std::string::npos) << t.page;
  }
}
