// firstrun's command line: "/hmp" and "/nocfg" in any letter case, the
// shortcut folder (the last argument that names a folder, an absolute one
// included), other switches passed over.
#include <gtest/gtest.h>

#include "firstrunswitches.h"

TEST(FirstRunSwitches, Table) {
  struct Case {
    std::vector<std::string> args;
    bool hmp, nocfg;
    const char* folder;
  } cases[] = {
      {{}, false, false, ""},
      {{"/hmp"}, true, false, ""},
      {{"/HMP"}, true, false, ""},
      {{"/Hmp"}, true, false, ""},
      {{"/nocfg"}, false, true, ""},
      {{"/NoCfg", "/hMp"}, true, true, ""},
      {{"/hmpx"}, false, false, ""},       // not the switch
      {{"-hmp"}, false, false, "-hmp"},    // no '/': a folder
      {{"/other", "/x"}, false, false, ""},
      // An absolute folder begins with '/' too: it was taken for a switch
      // and passed over.
      {{"/nocfg", "/home/u/Desktop"}, false, true, "/home/u/Desktop"},
      {{"/home/u/My Desktop/", "/hmp"}, true, false, "/home/u/My Desktop/"},
      {{"/tmp"}, false, false, "/tmp"},                       // an existing folder
      {{"/no-such-folder-here"}, false, false, ""},           // an unknown switch
      {{"Desktop", "Menu"}, false, false, "Menu"},
      {{"Desktop", "/hmp", ""}, true, false, ""},  // the last one wins, empty too
  };
  for (const Case& c : cases) {
    FirstRunSwitches s = ParseFirstRunSwitches(c.args);
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "]";
    EXPECT_EQ(s.startHmpro, c.hmp) << what;
    EXPECT_EQ(s.noConfig, c.nocfg) << what;
    EXPECT_EQ(s.shortcutFolder, c.folder) << what;
  }
}
