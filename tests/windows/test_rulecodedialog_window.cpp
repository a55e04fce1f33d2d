// The rule code dialog for real, under Xvfb: a rule body holding a NUL
// byte opened and saved whole, and a script error marked in the editor
// (teal on dark red, read from a screenshot) that stays through every
// repaint until the text is edited.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "testsupport.h"
#include "x11session.h"

namespace fs = std::filesystem;

namespace {

// The marks' colours (0xRRGGBB) of user and system rules, as the Rules
// page draws them.
constexpr uint32_t kUserRgb = 0xFFC800, kSystemRgb = 0x0000C8;
// The error mark's background (also the colour of plain text, so a mark
// counts what it adds to the glyphs of that colour).
constexpr uint32_t kErrorBackgroundRgb = 0x800000;

class RuleCodeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    HM_REQUIRE(hmtest::X11Session::Available(), "Xvfb, xwd, xdotool and the DejaVu fonts");
    ASSERT_TRUE(Prepare(s, hmtest::XDisplay::kFontPoints));
    rules = s.DataRoot() + "/rules";
  }
  // A session with the desktop font at fontPoints, a settings file (with
  // extra lines) and a rules folder with one system rule.
  bool Prepare(hmtest::X11Session& session, int fontPoints, const std::string& settings = {}) {
    if (!session.Start(hmtest::X11Session::TrayHost::Trayer, fontPoints)) return false;
    fs::create_directories(session.UserConfig());
    std::string port = std::to_string(22000 + (getpid() + fontPoints) % 20000);
    hmtest::WriteFile(session.UserConfig() + "/hmpro_usr.dat", "1\r\n\"/\"\r\n\"/CONFIGURED\" = 1\r\n\"/LISTENPORT\" = " +
                                                                 port + "\r\n" + settings + "~\r\n");
    fs::create_directories(session.DataRoot() + "/rules");
    // Newer than the program's copy, so the start leaves it.
    hmtest::WriteFile(session.DataRoot() + "/rules/system.jqr", "#rule \"Sys A\" 10\r\nIsSpam()\r\n#endrule\r\n");
    return true;
  }

  // Opens the sheet and then the editor on the first user rule (a double
  // click on its name); false when either does not show.
  bool OpenUserRule(const std::string& title, hmtest::FoundWindow& editor) { return OpenUserRule(s, title, editor); }
  bool OpenUserRule(hmtest::X11Session& s, const std::string& title, hmtest::FoundWindow& editor) {
    s.ClickTrayIcon();
    if (!s.WaitFind("^Hollowmere Pro$", sheet)) return false;
    // The Rules page drawn: a user rule's mark shows.
    const hmtest::Rect marks{sheet.x, sheet.y, sheet.x + sheet.width / 2, sheet.y + sheet.height};
    hmtest::Screenshot shot;
    if (!s.ShotWhen(shot, [&](const hmtest::Screenshot& now) { return now.Count(kUserRgb, marks) > 0; })) return false;
    for (int y = sheet.y; y < sheet.y + sheet.height; ++y)
      for (int x = sheet.x; x < sheet.x + sheet.width / 2; ++x)
        if (shot.At(x, y) == kUserRgb) {
          s.Xdotool({"mousemove", std::to_string(x + 40), std::to_string(y + 4), "click", "--repeat", "2", "--delay",
                     "80", "1"});
          return s.WaitFind("^" + title + "$", editor) && s.WaitSettled(editor.id);
        }
    return false;
  }
  // Dark red background pixels in the editor's text area.
  int ErrorPixels(const hmtest::FoundWindow& editor) {
    hmtest::Screenshot shot;
    if (!s.Shot(shot, editor.id)) return -1;
    return shot.Count(kErrorBackgroundRgb, hmtest::Rect{0, 40, editor.width, editor.height - 40});
  }

  hmtest::X11Session s;
  hmtest::FoundWindow sheet;
  std::string rules;
};

// A NUL byte in a rule's body: the editor shows the whole body and OK
// writes it back whole (the body used to end at the NUL, and OK wrote
// what was left).
TEST_F(RuleCodeWindow, BodyWithANulByteIsSavedWhole) {
  static const char kFile[] = "#rule \"Nul\" 20\r\nn% = 1\r\nx\0y\r\nIsSpam()\r\n#endrule\r\n";
  const std::string file(kFile, sizeof kFile - 1);
  ASSERT_NE(file.find('\0'), std::string::npos);
  hmtest::WriteFile(rules + "/user.jqr", file);
  ASSERT_TRUE(s.StartHmpro());
  hmtest::FoundWindow editor;
  ASSERT_TRUE(OpenUserRule("Nul", editor)) << s.Log();
  // The text goes on past the NUL: the call on the line after it is
  // drawn in the function colour (magenta).
  hmtest::Screenshot shot;
  ASSERT_TRUE(s.Shot(shot, editor.id));
  EXPECT_GT(shot.CountBlend(0xFF00FF, 0xFFFFFF, 0.5, 20, hmtest::Rect{0, 40, editor.width, editor.height - 40}), 3)
      << "the body ends at the NUL";
  // OK, by its mnemonic.
  s.Click(editor.x + editor.width / 2, editor.y + editor.height / 2);
  ASSERT_EQ(s.Xdotool({"key", "alt+o"}), 0);
  ASSERT_TRUE(s.WaitGone("^Nul$"));
  EXPECT_EQ(hmtest::ReadFile(rules + "/user.jqr"), file);
}

// A line that does not compile: Check marks the error (teal on dark red);
// the mark stays after the box is closed, through a repaint of the whole
// dialog, and goes with the first edit.
TEST_F(RuleCodeWindow, ErrorMarkStaysUntilTheTextIsEdited) {
  hmtest::WriteFile(rules + "/user.jqr", "#rule \"Mine\" 20\r\nn% = 2\r\nif x then IsSpam()\r\nreturn\r\n#endrule\r\n");
  ASSERT_TRUE(s.StartHmpro());
  hmtest::FoundWindow editor;
  ASSERT_TRUE(OpenUserRule("Mine", editor)) << s.Log();
  const int glyphs = ErrorPixels(editor);
  ASSERT_GE(glyphs, 0);
  s.Click(editor.x + 40, editor.y + editor.height - 22);  // Check
  hmtest::FoundWindow box;
  ASSERT_TRUE(s.WaitFind("^Script Test$", box)) << "no Script Test box for the error";
  s.WaitSettled(box.id);
  s.Xdotool({"windowfocus", box.id});
  s.Xdotool({"key", "Return"});
  ASSERT_TRUE(s.WaitGone("^Script Test$"));
  s.WaitSettled(editor.id);
  EXPECT_GT(ErrorPixels(editor), glyphs + 40) << "no error mark once the box is closed";
  // Every line painted and styled again: the dialog made larger.
  const hmtest::FoundWindow before = editor;
  s.Xdotool({"windowsize", editor.id, std::to_string(editor.width + 40), std::to_string(editor.height + 40)});
  ASSERT_TRUE(hmtest::X11Session::WaitFor(
      [&] { return s.Find("^Mine$", editor) && editor.width == before.width + 40 && editor.height == before.height + 40; },
      8000));
  s.WaitSettled(editor.id);
  EXPECT_GT(ErrorPixels(editor), glyphs + 40) << "the mark went with a repaint";
  // An edit (a blank typed at the end) ends it.
  s.Click(editor.x + editor.width / 2, editor.y + editor.height / 2);
  s.Xdotool({"key", "ctrl+End"});
  s.Xdotool({"type", " "});
  EXPECT_TRUE(hmtest::X11Session::WaitFor([&] { return ErrorPixels(editor) <= glyphs; }, 4000))
      << "the mark stayed after an edit";
  s.Xdotool({"key", "Escape"});
  ASSERT_TRUE(s.WaitGone("^Mine$"));
}

// Check and Cancel have mnemonics of their own: Alt+K runs Check (both
// took Alt+C, and Alt+C never ran Check), Alt+C cancels.
TEST_F(RuleCodeWindow, CheckAndCancelHaveMnemonicsOfTheirOwn) {
  const std::string rule = "#rule \"Mine\" 20\r\nn% = 2\r\nif x then IsSpam()\r\nreturn\r\n#endrule\r\n";
  hmtest::WriteFile(rules + "/user.jqr", rule);
  ASSERT_TRUE(s.StartHmpro());
  hmtest::FoundWindow editor;
  ASSERT_TRUE(OpenUserRule("Mine", editor)) << s.Log();
  s.Click(editor.x + editor.width / 2, editor.y + editor.height / 2);
  ASSERT_EQ(s.Xdotool({"key", "alt+k"}), 0);
  hmtest::FoundWindow box;
  ASSERT_TRUE(s.WaitFind("^Script Test$", box, 8000)) << "Alt+K did not run Check";
  s.Xdotool({"windowfocus", box.id});
  s.Xdotool({"key", "Return"});
  ASSERT_TRUE(s.WaitGone("^Script Test$"));
  s.Click(editor.x + editor.width / 2, editor.y + editor.height / 2);
  ASSERT_EQ(s.Xdotool({"key", "alt+c"}), 0);
  EXPECT_TRUE(s.WaitGone("^Mine$")) << "Alt+C did not cancel";
  EXPECT_EQ(hmtest::ReadFile(rules + "/user.jqr"), rule);
}

// With larger desktop fonts the dialog lays out from the font: it needs
// more room than with the default font, and a size stored under the
// default font grows to what it needs (it used to reopen at the stored
// size, the rule's name clipped).
TEST_F(RuleCodeWindow, LargerFontGrowsAStoredSize) {
  HM_REQUIRE(fs::exists(hmtest::X11Session::kXprop), "xprop (x11-utils)");
  const std::string rule = "#rule \"A rule with a rather long name\" 20\r\nIsSpam()\r\n#endrule\r\n";
  hmtest::WriteFile(rules + "/user.jqr", rule);
  ASSERT_TRUE(s.StartHmpro());
  hmtest::FoundWindow editor;
  ASSERT_TRUE(OpenUserRule("A rule with a rather long name", editor)) << s.Log();
  const hmtest::SizeHints usual = s.Hints(editor.id);
  EXPECT_GE(editor.width, usual.minWidth);
  EXPECT_GE(editor.height, usual.minHeight);
  s.Xdotool({"key", "Escape"});
  ASSERT_TRUE(s.WaitGone("^A rule with a rather long name$"));

  // The same rule on a desktop with 14-point fonts, its stored size the
  // default font's least.
  hmtest::X11Session large;
  const std::string stored = "32 104 " + std::to_string(32 + usual.minWidth) + " " + std::to_string(104 + usual.minHeight);
  ASSERT_TRUE(Prepare(large, 14, "\"/EDITORPOS\" = \"" + stored + "\"\r\n"));
  hmtest::WriteFile(large.DataRoot() + "/rules/user.jqr", rule);
  ASSERT_TRUE(large.StartHmpro());
  ASSERT_TRUE(OpenUserRule(large, "A rule with a rather long name", editor)) << large.Log();
  const hmtest::SizeHints bigger = large.Hints(editor.id);
  EXPECT_GT(bigger.minWidth, usual.minWidth) << "the least size does not follow the font";
  EXPECT_GE(bigger.minHeight, usual.minHeight);
  EXPECT_GE(editor.width, bigger.minWidth) << "opened smaller than it needs";
  EXPECT_GE(editor.height, bigger.minHeight) << "opened smaller than it needs";
  EXPECT_EQ(editor.x, 32);
  EXPECT_EQ(editor.y, 104);
  large.Xdotool({"key", "Escape"});
  EXPECT_TRUE(large.WaitGone("^A rule with a rather long name$"));
}

// Stop from the tray menu, or "hmpro -stop", while the editor is open over
// the sheet (and a box over the editor) ends the program within seconds,
// the rule and the sheet unsaved (both windows vanished, and the process
// went on serving mail until it was sent a signal).
TEST_F(RuleCodeWindow, StopWithTheEditorOpenEndsTheProgram) {
  enum class Way { TrayMenu, StopCommand };
  struct Case {
    const char* what;
    Way way;
    bool box;  // the Script Test box of a failed Check over the editor
  } cases[] = {
      {"Stop from the tray menu", Way::TrayMenu, false},
      {"hmpro -stop", Way::StopCommand, false},
      {"hmpro -stop with a box over the editor", Way::StopCommand, true},
  };
  const std::string rule = "#rule \"Mine\" 20\r\nn% = 2\r\nif x then IsSpam()\r\nreturn\r\n#endrule\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hmtest::X11Session x;
    ASSERT_TRUE(Prepare(x, hmtest::XDisplay::kFontPoints));
    hmtest::WriteFile(x.DataRoot() + "/rules/user.jqr", rule);
    ASSERT_TRUE(x.StartHmpro());
    hmtest::FoundWindow editor;
    ASSERT_TRUE(OpenUserRule(x, "Mine", editor)) << x.Log();
    // Typed into the editor, never saved.
    x.Click(editor.x + editor.width / 2, editor.y + editor.height / 2);
    x.Xdotool({"type", "zqx"});
    if (c.box) {
      x.Click(editor.x + 40, editor.y + editor.height - 22);  // Check
      hmtest::FoundWindow box;
      ASSERT_TRUE(x.WaitFind("^Script Test$", box));
    }
    int rc = -1;
    auto ended = [&] { return (rc = x.hmpro().Wait(0)) != -1; };
    if (c.way == Way::TrayMenu) {
      EXPECT_TRUE(x.ChooseFromTrayMenu(1, ended, 5000)) << "Stop did not end the program; log:\n" << x.Log();
    } else {
      tw::ChildProcess* stop = x.StartProgram("hmpro", {"-stop"});
      ASSERT_TRUE(stop);
      EXPECT_EQ(stop->Wait(10000), 0);
      EXPECT_TRUE(hmtest::X11Session::WaitFor(ended, 5000)) << "-stop did not end the program; log:\n" << x.Log();
    }
    EXPECT_EQ(rc, 0);
    EXPECT_NE(x.Log().find("Hollowmere Pro stopped"), std::string::npos) << x.Log();
    EXPECT_EQ(hmtest::ReadFile(x.DataRoot() + "/rules/user.jqr"), rule);
  }
}

// The outside stop event (what the wizard sets to close an open sheet)
// with the editor open over the sheet closes both, nothing saved, and the
// program goes on: the icon opens the sheet again (the sheet's run was
// ended from inside the editor's and went on hidden, so the tray stayed
// busy for good).
TEST_F(RuleCodeWindow, OutsideStopWithTheEditorOpenClosesBoth) {
  const std::string rule = "#rule \"Mine\" 20\r\nIsSpam()\r\n#endrule\r\n";
  hmtest::WriteFile(rules + "/user.jqr", rule);
  ASSERT_TRUE(s.StartHmpro());
  hmtest::FoundWindow editor;
  ASSERT_TRUE(OpenUserRule("Mine", editor)) << s.Log();
  s.Click(editor.x + editor.width / 2, editor.y + editor.height / 2);
  s.Xdotool({"type", "zqx"});
  tw::ChildProcess* set =
      s.StartProgram("event_tool", {"set", "Hollowmere-{5E2B7C41-9D03-4F6A-B1C8-3A7D90E2F614}-Exit"});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Wait(5000), 0);
  EXPECT_TRUE(s.WaitGone("^Mine$"));
  EXPECT_TRUE(s.WaitGone("^Hollowmere Pro$"));
  EXPECT_EQ(hmtest::ReadFile(rules + "/user.jqr"), rule);
  EXPECT_EQ(s.hmpro().Wait(0), -1) << "the program ended";
  s.ClickTrayIcon();
  EXPECT_TRUE(s.WaitFind("^Hollowmere Pro$", sheet, 8000)) << "the icon does not open the sheet again";
}

}  // namespace
