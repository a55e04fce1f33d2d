// The wizard for real on Xvfb: every page shown in turn, with and without
// a free edition (the fixture installation), each checked by the help
// window that follows it and by its own pixels; the "Invalid Port" box
// when a test listener holds the port; a completed run marks
// "ConfigWizard", takes over the free edition's rules and lists, moves its
// port, opens the last help topic and starts hmpro; the last page without
// "< Back" and finished by Return, the help window beside the wizard, and
// a second run on the port the user saved.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

#include "appvalues.h"
#include "platform/fsops.h"
#include "platform/namedevent.h"
#include "screenshot.h"
#include "x11session.h"

namespace fs = std::filesystem;

namespace {

using hmtest::FoundWindow;
using hmtest::Rect;
using hmtest::Screenshot;
using hmtest::X11Session;

constexpr const char* kWizard = "^Hollowmere Pro Configuration Wizard$";

// A port free now, within the port page's range.
int FreePort() {
  for (;;) {
    int port = hmtest::FreeLoopbackPort();
    if (port <= 32000) return port;
  }
}

// A listening socket on all addresses, as another program would hold it.
tw::UniqueFd Hold(int port) {
  tw::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 4) != 0) return {};
  return fd;
}

// Pixels of a page: dark ones (its texts), the list boxes' selected rows,
// and the white of a text field.
struct PageLook {
  int dark = 0;
  int selection = 0;
};
PageLook Look(const Screenshot& s) {
  PageLook look;
  Rect all{0, 0, int(s.width), int(s.height)};
  look.dark = s.CountIf(all, [](uint32_t c) { return hmtest::Brightness(c) < 200; });
  // Selected rows: a strong blue (Adwaita's).
  look.selection = s.CountIf(all, [](uint32_t c) {
    int r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
    return b > 180 && r < 100 && g > 90 && g < 170;
  });
  return look;
}

// The white text field of the port page (above the buttons): its box.
bool FieldBox(const Screenshot& s, Rect& box) {
  box = Rect{int(s.width), int(s.height), -1, -1};
  for (int y = 0; y < int(s.height) - 80; ++y)
    for (int x = 0; x < int(s.width); ++x)
      if (s.At(x, y) == 0xFFFFFF) {
        box.x0 = std::min(box.x0, x);
        box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x);
        box.y1 = std::max(box.y1, y);
      }
  return box.x1 > box.x0 + 20 && box.y1 > box.y0 + 10;
}

enum class Selection { None, Rows, Any };
struct Step {
  const char* helpTitle;
  // Rows: a list box with every item selected; None: no selection colour;
  // Any: the port page (its field's text starts selected).
  Selection selection;
};

class WizardWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    HM_REQUIRE(X11Session::Available(), "Xvfb, xwd, xdotool and the fonts of the window tests");
    HM_REQUIRE(fs::exists(hmtest::BinPath("firstrun")), "the firstrun program (a build with wxWidgets)");
    ASSERT_TRUE(x11.Start(X11Session::TrayHost::None));
    port = FreePort();
  }
  void TearDown() override {
    // A completed run starts hmpro, which the session did not start.
    if (x11.display().empty()) return;
    tw::ChildProcess stop;
    stop.Start(hmtest::BinPath("hmpro"), {hmtest::BinPath("hmpro"), "-stop"}, x11.env);
    stop.Wait(10000);
    X11Session::WaitFor([&] { return !HmproRuns(); }, 15000);
  }
  // Whether an hmpro owns its single-instance event in the session.
  bool HmproRuns() {
    hmtest::ScopedEnv runtime("XDG_RUNTIME_DIR", (x11.dir / "run").c_str());
    return tw::NamedEvent::Exists(SingleInstanceEventName());
  }
  // The free edition of tests/fixtures/freeedition, listening on `port`.
  void InstallFreeEdition() {
    for (auto [name, value] : {std::pair<std::string, std::string>{"InstallPath", hmtest::FixturePath("freeedition")},
                               {"ListenPort", std::to_string(port)},
                               {"SeparatorChar", "35"}})
      ASSERT_EQ(x11.Tool(hmtest::BinPath("twreg"), {"set", "global", "hklm", "/Software/Tarnwick Ltd/Hollowmere", name, value}), 0);
  }
  std::string Setting(const char* collection, const char* hive, const char* path, const char* name) {
    std::string out = x11.Output(hmtest::BinPath("twreg"), {"get", collection, hive, path, name});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // The help window once it shows the topic's page.
  bool HelpShows(const std::string& title, int ms = 8000) {
    FoundWindow w;
    return x11.WaitFind("^Help: " + title + "$", w, ms);
  }
  // The wizard in front, and a picture of it once it has settled (two
  // pictures in a row alike).
  bool ShotWizard(Screenshot& s) {
    x11.Xdotool({"windowraise", wizard.id});
    Screenshot before;
    if (!x11.Shot(before, wizard.id)) return false;
    X11Session::WaitFor([&] {
      if (!x11.Shot(s, wizard.id)) return false;
      const bool same = s.width == before.width && s.height == before.height &&
                        s.CountChanged(before, Rect{0, 0, int(s.width), int(s.height)}) == 0;
      before = s;
      return same;
    }, 3000);
    return s.width > 0;
  }
  bool ShotPage(Screenshot& s) {
    return X11Session::WaitFor([&] { return ShotWizard(s) && Look(s).dark > 300; });
  }
  // A click on one of the wizard's buttons along its bottom edge.
  void Button(int fromRight) {
    x11.Xdotool({"windowraise", wizard.id});
    x11.Click(wizard.x + wizard.width - fromRight, wizard.y + wizard.height - kButtonFromBottom);
  }
  void Next() { Button(kNextFromRight); }
  void Back() { Button(kBackFromRight); }
  void Cancel() { Button(kCancelFromRight); }
  // The dark pixels (text) of the "< Back" button's place in a picture of
  // the wizard.
  static int BackButtonText(const Screenshot& s) {
    const int x = int(s.width) - kBackFromRight, y = int(s.height) - kButtonFromBottom;
    return s.CountIf(Rect{x - 35, y - 8, x + 35, y + 8}, [](uint32_t c) { return hmtest::IsDark(c); });
  }
  // Where the buttons sit in the session's look (DejaVu Sans 10, Adwaita).
  static constexpr int kButtonFromBottom = 28, kNextFromRight = 148, kBackFromRight = 243, kCancelFromRight = 53;

  // On the port page: the port typed into its field.
  void TypePort(int value) {
    Screenshot s;
    ASSERT_TRUE(ShotPage(s));
    Rect box;
    ASSERT_TRUE(FieldBox(s, box));
    x11.Click(wizard.x + box.x0 + 12, wizard.y + (box.y0 + box.y1) / 2);
    x11.Xdotool({"key", "ctrl+a"});
    x11.Xdotool({"type", std::to_string(value)});
    // Until the field shows the new text.
    X11Session::WaitFor([&] {
      Screenshot typed;
      return x11.Shot(typed, wizard.id) && typed.CountChanged(s, box) > 20;
    }, 3000);
  }

  tw::ChildProcess* StartWizard(std::vector<std::string> args = {}) {
    tw::ChildProcess* p = x11.StartProgram("firstrun", std::move(args));
    if (p && x11.WaitFind(kWizard, wizard, 15000)) return p;
    return nullptr;
  }

  // Walks the pages forward, checking each; ends on the last step's page.
  void Walk(const std::vector<Step>& steps, bool typePort) {
    std::vector<Screenshot> shots;
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(steps[i].helpTitle);
      ASSERT_TRUE(HelpShows(steps[i].helpTitle)) << x11.Search(".");
      if (i == 1 && typePort) TypePort(port);
      Screenshot s;
      ASSERT_TRUE(ShotPage(s));
      PageLook look = Look(s);
      // The wizard's picture (resources/panel.png) beside every page: the
      // paper of its envelope.
      EXPECT_GT(s.Count(0xFAF8EB, Rect{0, 0, int(s.width), int(s.height)}), 2000);
      if (steps[i].selection == Selection::Rows) {
        EXPECT_GT(look.selection, 300);
      } else if (steps[i].selection == Selection::None) {
        EXPECT_LT(look.selection, 100);
      }
      for (const Screenshot& before : shots)
        EXPECT_GT(s.CountChanged(before, Rect{0, 0, int(s.width), int(s.height)}), 300);
      shots.push_back(s);
      if (i + 1 < steps.size()) Next();
    }
  }

  X11Session x11;
  FoundWindow wizard;
  int port = 0;
};

using S = Selection;
const std::vector<Step> kPlainSteps = {{"Configuration wizard", S::None}, {"Listen port", S::Any},
                                       {"Separator character", S::None}, {"Applying the configuration", S::None},
                                       {"Your e-mail program", S::None}};
const std::vector<Step> kFreeSteps = {{"Configuration wizard", S::None},       {"Listen port", S::Any},
                                      {"Separator character", S::None},        {"Hollowmere Free user rules", S::Rows},
                                      {"Hollowmere Free lists", S::Rows},      {"Applying the configuration", S::None},
                                      {"Your e-mail program", S::None}};

}  // namespace

TEST_F(WizardWindow, PagesWithoutAFreeEdition) {
  tw::ChildProcess* p = StartWizard();
  ASSERT_TRUE(p);
  // Up to the apply page, then back: the separator page comes before it.
  std::vector<Step> upToApply(kPlainSteps.begin(), kPlainSteps.begin() + 4);
  Walk(upToApply, true);
  Back();
  ASSERT_TRUE(HelpShows("Separator character"));
  Next();
  ASSERT_TRUE(HelpShows("Applying the configuration"));
  Next();  // applies
  ASSERT_TRUE(HelpShows("Your e-mail program"));
  Screenshot s;
  ASSERT_TRUE(ShotPage(s));
  EXPECT_EQ(Setting("user", "hmpro", "/", "ListenPort"), std::to_string(port));
  // Cancelled on the apply page's way back would leave no mark; here the
  // e-mail client page is the last: Cancel there completes the run.
  Cancel();
  ASSERT_TRUE(HelpShows("Configuration complete"));
  EXPECT_EQ(Setting("user", "hmpro", "/", "ConfigWizard"), "1");
  EXPECT_TRUE(X11Session::WaitFor([&] { return HmproRuns(); }, 10000));
  // The program stays while its last help window is shown.
  EXPECT_TRUE(p->running());
}

TEST_F(WizardWindow, PagesWithAFreeEditionAndCancel) {
  InstallFreeEdition();
  tw::ChildProcess* p = StartWizard();
  ASSERT_TRUE(p);
  std::vector<Step> upToApply(kFreeSteps.begin(), kFreeSteps.begin() + 6);
  Walk(upToApply, false);
  Back();
  ASSERT_TRUE(HelpShows("Hollowmere Free lists"));
  Cancel();
  EXPECT_EQ(p->Wait(10000), 0);
  // Cancelled before the e-mail client page: nothing marked or copied,
  // the free edition's port kept, hmpro not started.
  EXPECT_EQ(Setting("user", "hmpro", "/", "ConfigWizard"), "");
  EXPECT_EQ(Setting("global", "hklm", "/Software/Tarnwick Ltd/Hollowmere", "ListenPort"), std::to_string(port));
  EXPECT_FALSE(fs::exists(x11.DataRoot() + "/rules/Friends.lst"));
  EXPECT_FALSE(HmproRuns());
}

TEST_F(WizardWindow, CompletedRunWithAFreeEdition) {
  InstallFreeEdition();
  tw::ChildProcess* p = StartWizard();
  ASSERT_TRUE(p);
  Walk(kFreeSteps, false);
  Next();  // Finish
  ASSERT_TRUE(HelpShows("Configuration complete"));
  EXPECT_TRUE(x11.WaitGone(kWizard));
  EXPECT_EQ(Setting("user", "hmpro", "/", "ConfigWizard"), "1");
  EXPECT_EQ(Setting("user", "hmpro", "/", "ListenPort"), std::to_string(port));
  EXPECT_EQ(Setting("user", "hmpro", "/", "SeparatorChar"), "35");
  EXPECT_EQ(Setting("global", "hklm", "/Software/Tarnwick Ltd/Hollowmere", "ListenPort"), "1110");
  std::string userRules = hmtest::ReadFile(x11.DataRoot() + "/rules/user.jqr");
  for (const char* name : {"Friends Are Good", "Shouting Subject", "Subject Words"})
    EXPECT_NE(userRules.find(std::string("#rule \"") + name + "\""), std::string::npos) << name;
  EXPECT_EQ(hmtest::ReadFile(x11.DataRoot() + "/rules/My Personal Addresses.lst"),
            "me@example.org\r\n*@mycompany.example\r\n");
  EXPECT_TRUE(fs::exists(x11.DataRoot() + "/rules/Common Spam Subject Words.wrd"));
  EXPECT_TRUE(X11Session::WaitFor([&] { return HmproRuns(); }, 10000));
  EXPECT_TRUE(p->running());
}

TEST_F(WizardWindow, InvalidPortBoxWhileAListenerHoldsThePort) {
  InstallFreeEdition();
  tw::UniqueFd held = Hold(port);
  ASSERT_TRUE(held.valid());
  tw::ChildProcess* p = StartWizard();
  ASSERT_TRUE(p);
  ASSERT_TRUE(HelpShows("Configuration wizard"));
  Next();
  ASSERT_TRUE(HelpShows("Listen port"));
  Screenshot portPage;
  ASSERT_TRUE(ShotPage(portPage));
  Next();
  FoundWindow box;
  ASSERT_TRUE(x11.WaitFind("^Invalid Port$", box)) << x11.Search(".");
  // The help moved before the check refused: it shows the separator page.
  EXPECT_TRUE(HelpShows("Separator character", 2000));
  Screenshot boxShot;
  ASSERT_TRUE(x11.Shot(boxShot, box.id));
  EXPECT_GT(Look(boxShot).dark, 100);  // its text
  x11.Xdotool({"mousemove", std::to_string(box.x + box.width / 2), std::to_string(box.y + box.height / 2)});
  x11.Xdotool({"key", "Return"});
  ASSERT_TRUE(x11.WaitGone("^Invalid Port$"));
  // Still on the port page.
  Screenshot still;
  ASSERT_TRUE(ShotPage(still));
  Rect field;
  EXPECT_TRUE(FieldBox(still, field));
  EXPECT_LT(still.CountChanged(portPage, Rect{0, 0, int(still.width), int(still.height) - 80}), 400);
  // The port freed, Next goes on.
  held.reset();
  Next();
  EXPECT_FALSE(x11.WaitFind("^Invalid Port$", box, 1500));
  Screenshot next;
  ASSERT_TRUE(ShotPage(next));
  EXPECT_GT(next.CountChanged(portPage, Rect{0, 0, int(next.width), int(next.height)}), 300);
  Cancel();
  EXPECT_EQ(p->Wait(10000), 0);
}

TEST_F(WizardWindow, TraysFirstRunPromptStartsTheWizard) {
  // A new user: hmpro offers the wizard; "Wizard" starts firstrun from
  // hmpro's folder.
  ASSERT_TRUE(x11.StartHmpro());
  FoundWindow prompt;
  ASSERT_TRUE(x11.WaitFind("^Initial setup$", prompt)) << x11.Log();
  // "Wizard", the right one of the two buttons in its bottom row.
  x11.Click(prompt.x + prompt.width - 75, prompt.y + prompt.height - 29);
  ASSERT_TRUE(x11.WaitFind(kWizard, wizard, 15000)) << x11.Search(".") << x11.Log();
  ASSERT_TRUE(HelpShows("Configuration wizard"));
  Cancel();
  EXPECT_TRUE(x11.WaitGone(kWizard));
  EXPECT_EQ(Setting("user", "hmpro", "/", "ConfigWizard"), "");
}

// The e-mail client page has no page before it: it showed "< Back",
// enabled, and pressing it tripped wx's assertion box, whose "Stop" ended
// the wizard before the run was marked complete. And Return on it opened
// "View The Web Pages" (the focused button) instead of finishing.
TEST_F(WizardWindow, LastPageHasNoBackAndReturnFinishes) {
  tw::ChildProcess* p = StartWizard();
  ASSERT_TRUE(p);
  std::vector<Step> upToApply(kPlainSteps.begin(), kPlainSteps.begin() + 4);
  Walk(upToApply, true);
  // On the apply page Back is there, with its text.
  Screenshot apply;
  ASSERT_TRUE(X11Session::WaitFor([&] { return x11.Shot(apply, wizard.id) && BackButtonText(apply) > 20; }));
  Next();
  ASSERT_TRUE(HelpShows("Your e-mail program"));
  Screenshot last;
  X11Session::WaitFor([&] { return x11.Shot(last, wizard.id) && BackButtonText(last) == 0; }, 5000);
  EXPECT_EQ(BackButtonText(last), 0) << "a \"< Back\" button on the last page";
  // Where Back stood a click does nothing: the page stays, no assertion box.
  Back();
  FoundWindow box;
  EXPECT_FALSE(x11.WaitFind("[Aa]ssert|Alert", box, 1500)) << x11.Search(".");
  EXPECT_TRUE(HelpShows("Your e-mail program", 1000));

  // Return finishes: the run is complete and hmpro starts.
  x11.Xdotool({"mousemove", std::to_string(wizard.x + wizard.width / 2), std::to_string(wizard.y + 40)});
  x11.Xdotool({"key", "Return"});
  EXPECT_TRUE(x11.WaitGone(kWizard, 10000)) << "Return did not finish the wizard";
  EXPECT_TRUE(HelpShows("Configuration complete"));
  EXPECT_EQ(Setting("user", "hmpro", "/", "ConfigWizard"), "1");
  EXPECT_TRUE(X11Session::WaitFor([&] { return HmproRuns(); }, 10000));
  EXPECT_TRUE(p->running());
}

// The help window opens beside the wizard, both on the screen: it opened
// under the wizard and hid its text.
TEST_F(WizardWindow, HelpWindowStandsBesideTheWizard) {
  tw::ChildProcess* p = StartWizard();
  ASSERT_TRUE(p);
  ASSERT_TRUE(HelpShows("Configuration wizard"));
  FoundWindow help;
  auto apart = [&] {
    if (!x11.Find(kWizard, wizard) || !x11.Find("^Help: Configuration wizard$", help)) return false;
    Rect a{wizard.x, wizard.y, wizard.x + wizard.width, wizard.y + wizard.height};
    Rect b{help.x, help.y, help.x + help.width, help.y + help.height};
    return a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0;
  };
  EXPECT_TRUE(X11Session::WaitFor(apart, 5000))
      << "wizard " << wizard.x << "," << wizard.y << " " << wizard.width << "x" << wizard.height << "; help "
      << help.x << "," << help.y << " " << help.width << "x" << help.height;
  for (const FoundWindow& w : {wizard, help}) {
    EXPECT_GE(w.x, 0);
    EXPECT_GE(w.y, 0);
    EXPECT_LE(w.x + w.width, 800);
    EXPECT_LE(w.y + w.height, 600);
  }
  // The help window still follows the pages.
  Next();
  EXPECT_TRUE(HelpShows("Listen port"));
  Cancel();
  EXPECT_EQ(p->Wait(10000), 0);
}

// A second run starts on the port the user saved (it offered 110 again,
// and Next saved that over the user's port).
TEST_F(WizardWindow, SecondRunOffersTheSavedPort) {
  fs::create_directories(x11.UserConfig());
  hmtest::WriteFile(x11.UserConfig() + "/hmpro_usr.dat", "1\r\n\"/\"\r\n\"/CONFIGWIZARD\" = 1\r\n\"/LISTENPORT\" = " +
                                                             std::to_string(port) + "\r\n~\r\n");
  tw::ChildProcess* p = StartWizard();
  ASSERT_TRUE(p);
  std::vector<Step> upToApply(kPlainSteps.begin(), kPlainSteps.begin() + 4);
  Walk(upToApply, false);  // the port as offered
  Next();                  // applies
  ASSERT_TRUE(HelpShows("Your e-mail program"));
  EXPECT_EQ(Setting("user", "hmpro", "/", "ListenPort"), std::to_string(port));
  Cancel();
  ASSERT_TRUE(HelpShows("Configuration complete"));
}
