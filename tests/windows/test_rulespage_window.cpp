// The Rules page and the rule code dialog for real, under Xvfb: the marks
// of system and user rules read from a screenshot, a click on a mark
// switching a rule off, a right press on a rating raising 2.0 to 2.1 (read
// back from the settings after OK), the editor's colour classes sampled
// from its pixels with the list name underlined, the script test run on a
// corpus spam message, and the read-only form of a system rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "corpus.h"
#include "testsupport.h"
#include "x11session.h"

namespace fs = std::filesystem;

namespace {

// The marks' colours (0xRRGGBB), as the page draws them.
constexpr uint32_t kEnabledRgb = 0x00A000, kDisabledRgb = 0xC80000, kUserRgb = 0xFFC800, kSystemRgb = 0x0000C8;

constexpr const char* kMineBody =
    "// a rule of my own\r\n"
    "n% = 2\r\n"
    "if Subject$ <> \"\" then goto found\r\n"
    "if MatchesListItem(\"Bad Senders\", Sender$) then IsSpam()\r\n"
    "return\r\n"
    "found:\r\n"
    "  AddDecisionDetails(\"Subject: \" + Subject$)\r\n"
    "  IsSpam()\r\n";

struct Row {
  int y;        // middle of the mark
  int barX;     // left edge of the kind bar
  bool user;
};

class RulesWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    HM_REQUIRE(hmtest::X11Session::Available(), "Xvfb, xwd, xdotool and the DejaVu fonts");
    ASSERT_TRUE(s.Start());
    fs::create_directories(s.UserConfig());
    std::string port = std::to_string(21000 + getpid() % 20000);
    hmtest::WriteFile(s.UserConfig() + "/hmpro_usr.dat",
                      "1\r\n\"/\"\r\n\"/CONFIGURED\" = 1\r\n\"/LISTENPORT\" = " + port + "\r\n~\r\n");
    rules = s.DataRoot() + "/rules";
    fs::create_directories(rules);
    // Newer than the program's copy, so the start leaves it.
    hmtest::WriteFile(rules + "/system.jqr",
                      "#rule \"Sys A\" 10\r\nIsSpam()\r\n#endrule\r\n#rule \"Sys B\" 30\r\nIsSpam()\r\n#endrule\r\n");
    hmtest::WriteFile(rules + "/user.jqr", std::string("#rule \"Mine\" 20\r\n") + kMineBody + "#endrule\r\n");
  }

  // The rows of the list: where a kind bar is drawn.
  std::vector<Row> Rows(const hmtest::Screenshot& shot, const hmtest::FoundWindow& w) {
    std::vector<Row> rows;
    for (int y = w.y; y < w.y + w.height; ++y) {
      for (int x = w.x; x < w.x + w.width; ++x) {
        uint32_t c = shot.At(x, y);
        if (c != kUserRgb && c != kSystemRgb) continue;
        if (!rows.empty() && y - rows.back().y < 12) break;  // the same mark
        rows.push_back({y + 4, x, c == kUserRgb});
        break;
      }
    }
    return rows;
  }
  uint32_t SquareAt(const hmtest::Screenshot& shot, const Row& r) { return shot.At(r.barX - 6, r.y); }

  bool OpenSheet(hmtest::FoundWindow& w) {
    s.ClickTrayIcon();
    return s.WaitFind("^Hollowmere Pro$", w) && s.WaitSettled(w.id);
  }
  std::string Setting(const char* key, const char* name) {
    return s.Output(hmtest::BinPath("twreg"), {"get", "user", "hmpro", key, name});
  }

  hmtest::X11Session s;
  std::string rules;
};

TEST_F(RulesWindow, MarksRatingsEditorAndScriptTest) {
  ASSERT_TRUE(s.StartHmpro());
  hmtest::FoundWindow sheet;
  ASSERT_TRUE(OpenSheet(sheet)) << s.Log();
  hmtest::Screenshot shot;
  ASSERT_TRUE(s.Shot(shot));
  std::vector<Row> rows = Rows(shot, sheet);
  ASSERT_EQ(rows.size(), 3u) << "marks of the three rules";
  EXPECT_FALSE(rows[0].user);
  EXPECT_FALSE(rows[1].user);
  EXPECT_TRUE(rows[2].user);
  for (const Row& r : rows) EXPECT_EQ(SquareAt(shot, r), kEnabledRgb) << r.y;

  // A click on the mark of Sys B switches it off.
  s.Click(rows[1].barX - 6, rows[1].y);
  ASSERT_TRUE(s.Shot(shot));
  EXPECT_EQ(SquareAt(shot, rows[1]), kDisabledRgb);
  EXPECT_EQ(SquareAt(shot, rows[0]), kEnabledRgb);

  // One right press on Mine's rating (the rightmost sixth of the list).
  s.Click(sheet.x + sheet.width - 45, rows[2].y, 3);
  ASSERT_TRUE(s.Shot(shot));
  // The tab takes the keyboard; Return is the sheet's OK.
  s.Click(sheet.x + 40, sheet.y + 25);
  ASSERT_EQ(s.Xdotool({"key", "Return"}), 0);
  ASSERT_TRUE(s.WaitGone("^Hollowmere Pro$"));
  EXPECT_EQ(Setting("/priority", "Mine"), "21\n");
  EXPECT_EQ(Setting("/priority", "Sys A"), "10\n");
  std::string disabled = Setting("/", "DisabledRules");
  EXPECT_NE(disabled.find("Sys B"), std::string::npos) << disabled;
  EXPECT_EQ(disabled.find("Sys A"), std::string::npos) << disabled;

  // The editor on Mine: a double click on its name.
  ASSERT_TRUE(OpenSheet(sheet));
  ASSERT_EQ(s.Xdotool({"mousemove", std::to_string(rows[2].barX + 40), std::to_string(rows[2].y), "click",
                       "--repeat", "2", "--delay", "80", "1"}),
            0);
  hmtest::FoundWindow editor;
  ASSERT_TRUE(s.WaitFind("^Mine$", editor)) << "no rule code dialog";
  ASSERT_TRUE(s.WaitSettled());
  ASSERT_TRUE(s.Shot(shot));
  const std::map<const char*, uint32_t> classes = {
      {"comment", 0x33CC00}, {"keyword", 0xFF0000}, {"function", 0xFF00FF}, {"string variable", 0x66CCFF},
      {"integer variable", 0x6699CC}, {"string", 0x808080}, {"text", 0x800000}, {"jump", 0xFF66CC},
      {"list link", 0x0000FF}};
  // The editor's area: below the fields, above the buttons. Glyph edges
  // are smoothed, and a thin font has few pixels of the full colour, so a
  // class counts the pixels that are mostly its colour over the white.
  const hmtest::Rect editArea{editor.x, editor.y + 50, editor.x + editor.width, editor.y + editor.height - 50};
  for (const auto& [what, rgb] : classes)
    EXPECT_GT(shot.CountBlend(rgb, 0xFFFFFF, 0.5, 20, editArea), 3) << what << " colour not drawn";
  // The list name is underlined: a blue run of at least 30 pixels.
  EXPECT_GE(shot.LongestRun(0x0000FF, editArea), 30) << "no underline under the list name";

  // The script test on a corpus spam message.
  std::string corpus = hmtest::CorpusFolder();
  if (fs::exists(corpus + "/spam-1")) {
    std::string picked;
    for (auto& e : fs::directory_iterator(corpus + "/spam-1"))
      if (e.path().extension() == ".txt" && (picked.empty() || e.path().string() < picked)) picked = e.path();
    std::string message = s.dir / "spam.txt";
    fs::copy_file(picked, message);
    s.Click(editor.x + 40, editor.y + editor.height - 22);  // Check
    ASSERT_TRUE(s.Shot(shot));
    hmtest::FoundWindow pick;
    ASSERT_TRUE(s.WaitFind("^Select Test Message File$", pick)) << "no file dialog";
    s.WaitSettled(pick.id);
    s.Xdotool({"windowfocus", pick.id});
    s.Xdotool({"key", "ctrl+l"});
    s.WaitSettled(pick.id);  // the location field shown
    s.Xdotool({"type", "--delay", "20", message});
    s.WaitSettled(pick.id);
    s.Xdotool({"key", "Return"});
    hmtest::FoundWindow box;
    EXPECT_TRUE(s.WaitFind("^Script Test$", box)) << "no Script Test box";
    EXPECT_TRUE(hmtest::X11Session::WaitFor([&] { return s.Log().find("Script test of rule Mine") != std::string::npos; }));
    std::string log = s.Log();
    EXPECT_NE(log.find("Script parsed and ran OK"), std::string::npos) << log;
    EXPECT_NE(log.find("Verdict: spam"), std::string::npos) << log;
    s.Xdotool({"key", "Return"});
    EXPECT_TRUE(s.WaitGone("^Script Test$"));
  } else if (hmtest::InCI()) {
    ADD_FAILURE() << "corpus not installed: scripts/fetch-corpus.sh";
  }
  ASSERT_TRUE(s.WaitGone("^Script Test$"));

  // A line that does not compile: Check marks it (teal on dark red) and
  // says why; Cancel then leaves the rule file as it was.
  const std::string userFile = hmtest::ReadFile(rules + "/user.jqr");
  s.Click(editor.x + 300, editor.y + 300);
  s.Xdotool({"key", "ctrl+End"});
  s.Xdotool({"type", "if then"});
  s.WaitSettled(editor.id);
  s.Click(editor.x + 40, editor.y + editor.height - 22);  // Check
  hmtest::FoundWindow errorBox;
  EXPECT_TRUE(s.WaitFind("^Script Test$", errorBox)) << "no Script Test box for the error";
  ASSERT_TRUE(s.ShotWhen(shot, [&](const hmtest::Screenshot& now) { return now.CountNear(0x800000, 12, editArea) > 150; }));
  EXPECT_GT(shot.CountNear(0x800000, 12, editArea), 150) << "no error mark";
  s.Xdotool({"key", "Return"});
  EXPECT_TRUE(s.WaitGone("^Script Test$"));
  s.Click(editor.x + 300, editor.y + 300);
  s.Xdotool({"key", "Escape"});
  ASSERT_TRUE(s.WaitGone("^Mine$"));
  EXPECT_EQ(hmtest::ReadFile(rules + "/user.jqr"), userFile);

  // A system rule opens read-only.
  ASSERT_EQ(s.Xdotool({"mousemove", std::to_string(rows[0].barX + 40), std::to_string(rows[0].y), "click",
                       "--repeat", "2", "--delay", "80", "1"}),
            0);
  hmtest::FoundWindow readOnly;
  EXPECT_TRUE(s.WaitFind("^Sys A \\(Read Only\\)$", readOnly)) << "no read-only dialog";
  s.Xdotool({"key", "Escape"});
  EXPECT_TRUE(s.WaitGone("^Sys A \\(Read Only\\)$"));

  // Mine dragged onto Sys A stands first; OK saves the order.
  std::string fromX = std::to_string(rows[2].barX + 40), toX = std::to_string(rows[0].barX + 40);
  s.Xdotool({"mousemove", fromX, std::to_string(rows[2].y), "mousedown", "1"});
  for (int y = rows[2].y - 4; y >= rows[0].y; y -= 4) {
    s.Xdotool({"mousemove", toX, std::to_string(y)});
  }
  s.Xdotool({"mouseup", "1"});
  s.WaitSettled();
  s.Click(sheet.x + 40, sheet.y + 25);
  ASSERT_EQ(s.Xdotool({"key", "Return"}), 0);
  ASSERT_TRUE(s.WaitGone("^Hollowmere Pro$"));
  std::string order = Setting("/", "RuleOrder");
  EXPECT_LT(order.find("Mine"), order.find("Sys A")) << order;
  EXPECT_LT(order.find("Sys A"), order.find("Sys B")) << order;

  // Holding the right button on Mine's rating (first now) repeats the
  // step: after 500 ms, then every 150, 137, ... ms.
  ASSERT_TRUE(OpenSheet(sheet));
  s.Xdotool({"mousemove", std::to_string(sheet.x + sheet.width - 45), std::to_string(rows[0].y), "mousedown", "3"});
  tw::SleepMs(1300);
  s.Xdotool({"mouseup", "3"});
  s.WaitSettled();
  s.Click(sheet.x + 40, sheet.y + 25);
  ASSERT_EQ(s.Xdotool({"key", "Return"}), 0);
  ASSERT_TRUE(s.WaitGone("^Hollowmere Pro$"));
  int held = atoi(Setting("/priority", "Mine").c_str());
  EXPECT_GE(held, 23) << "the held button stepped only once";
  EXPECT_LE(held, 60);

  // Renamed in place (a second click on the selected rule's name): the file and the stored
  // order and rating follow at once, and stay when the sheet is cancelled.
  ASSERT_TRUE(OpenSheet(sheet));
  s.Click(rows[0].barX + 40, rows[0].y);
  // A pause longer than a double click's, as a user's between two clicks.
  tw::SleepMs(800);
  s.Click(rows[0].barX + 40, rows[0].y);
  s.WaitSettled();  // the name's edit field shown
  s.Xdotool({"key", "ctrl+a"});
  s.Xdotool({"type", "Yours"});
  s.Xdotool({"key", "Return"});
  EXPECT_TRUE(hmtest::X11Session::WaitFor(
      [&] { return hmtest::ReadFile(rules + "/user.jqr").find("#rule \"Yours\" 20\r\n") != std::string::npos; }))
      << hmtest::ReadFile(rules + "/user.jqr");
  s.Click(sheet.x + 40, sheet.y + 25);
  s.Xdotool({"key", "Escape"});
  ASSERT_TRUE(s.WaitGone("^Hollowmere Pro$"));
  order = Setting("/", "RuleOrder");
  EXPECT_NE(order.find("Yours"), std::string::npos) << order;
  EXPECT_EQ(order.find("Mine"), std::string::npos) << order;
  EXPECT_EQ(atoi(Setting("/priority", "Yours").c_str()), held);
}

// The keyboard of the desktop on the Rules page: Alt+N is New (the
// buttons carry mnemonics), F2 renames the selected rule in place.
TEST_F(RulesWindow, MnemonicNewAndF2Rename) {
  ASSERT_TRUE(s.StartHmpro());
  hmtest::FoundWindow sheet;
  ASSERT_TRUE(OpenSheet(sheet)) << s.Log();
  hmtest::Screenshot shot;
  ASSERT_TRUE(s.Shot(shot));
  std::vector<Row> rows = Rows(shot, sheet);
  ASSERT_EQ(rows.size(), 3u);
  s.Click(rows[0].barX + 40, rows[0].y);  // the list takes the keyboard
  ASSERT_EQ(s.Xdotool({"key", "alt+n"}), 0);
  EXPECT_TRUE(hmtest::X11Session::WaitFor(
      [&] { return hmtest::ReadFile(rules + "/user.jqr").find("<New user rule #1>") != std::string::npos; }))
      << "Alt+N made no rule";
  // Mine (the user rule) selected, then F2.
  s.Click(rows[2].barX + 40, rows[2].y);
  s.WaitSettled();
  ASSERT_EQ(s.Xdotool({"key", "F2"}), 0);
  s.WaitSettled();  // the name's edit field shown
  s.Xdotool({"key", "ctrl+a"});
  s.Xdotool({"type", "Yours"});
  s.Xdotool({"key", "Return"});
  EXPECT_TRUE(hmtest::X11Session::WaitFor(
      [&] { return hmtest::ReadFile(rules + "/user.jqr").find("#rule \"Yours\" 20\r\n") != std::string::npos; }))
      << hmtest::ReadFile(rules + "/user.jqr");
  s.Click(sheet.x + 40, sheet.y + 25);
  s.Xdotool({"key", "Escape"});
  ASSERT_TRUE(s.WaitGone("^Hollowmere Pro$"));
}

}  // namespace
