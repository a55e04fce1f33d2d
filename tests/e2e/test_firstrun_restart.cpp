// The wizard and a running proxy end to end: with "hmpro -headless"
// serving on one port, moving forward off the wizard's port page stops it;
// finishing the wizard starts hmpro again on the port the wizard set, and a
// POP3 login through that port reaches a private Dovecot.
#include <gtest/gtest.h>

#include <filesystem>

#include "appvalues.h"
#include "platform/namedevent.h"
#include "pop3_fixtures.h"
#include "x11session.h"

namespace fs = std::filesystem;

namespace {

using hmtest::FoundWindow;
using hmtest::X11Session;

constexpr const char* kWizard = "^Hollowmere Pro Configuration Wizard$";
// Where the wizard's Next button sits in the window tests' look.
constexpr int kNextFromRight = 148, kButtonFromBottom = 28;

int FreePort() {
  for (;;) {
    int port = hmtest::FreeLoopbackPort();
    if (port <= 32000) return port;
  }
}

// A POP3 greeting on the port.
bool Greets(int port) {
  hmtest::Pop3Client c(2000);
  return c.Connect(port) && c.ReadLine().rfind("+OK", 0) == 0;
}

class WizardRestartE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    HM_REQUIRE(X11Session::Available(), "Xvfb, xwd, xdotool and the fonts of the window tests");
    HM_REQUIRE(fs::exists(hmtest::BinPath("firstrun")), "the firstrun program (a build with wxWidgets)");
    HM_REQUIRE(fs::exists("/usr/sbin/dovecot"), "dovecot (dovecot-pop3d)");
    ASSERT_TRUE(x11.Start(X11Session::TrayHost::None));
  }
  void TearDown() override {
    if (x11.display().empty()) return;
    tw::ChildProcess stop;
    stop.Start(hmtest::BinPath("hmpro"), {hmtest::BinPath("hmpro"), "-stop"}, x11.env);
    stop.Wait(10000);
    X11Session::WaitFor([&] { return !HmproRuns(); }, 15000);
  }
  bool HmproRuns() {
    hmtest::ScopedEnv runtime("XDG_RUNTIME_DIR", (x11.dir / "run").c_str());
    return tw::NamedEvent::Exists(SingleInstanceEventName());
  }
  bool HelpShows(const std::string& title) {
    FoundWindow w;
    return x11.WaitFind("^Help: " + title + "$", w, 15000);
  }
  void Next() {
    x11.Xdotool({"windowraise", wizard.id});
    x11.Click(wizard.x + wizard.width - kNextFromRight, wizard.y + wizard.height - kButtonFromBottom);
  }

  X11Session x11;
  FoundWindow wizard;
};

}  // namespace

TEST_F(WizardRestartE2E, PortPageStopsTheProxyAndTheEndStartsItOnTheNewPort) {
  hmtest::DovecotServer dovecot;
  ASSERT_TRUE(dovecot.Start());
  const int oldPort = FreePort(), newPort = FreePort();

  // A user not yet configured (the wizard has never run) whose proxy runs
  // without windows on oldPort: on such a first run the wizard proposes the
  // free edition's port it takes over (a configured user is offered the
  // saved port instead).
  fs::create_directories(x11.UserConfig());
  hmtest::WriteFile(x11.UserConfig() + "/hmpro_usr.dat",
                    "1\r\n\"/\"\r\n\"/LISTENPORT\" = " + std::to_string(oldPort) + "\r\n~\r\n");
  tw::ChildProcess* headless = x11.StartProgram("hmpro", {"-headless"});
  ASSERT_TRUE(headless);
  ASSERT_TRUE(hmtest::WaitUntil([&] { return Greets(oldPort); }, 20000)) << x11.Log();

  // The free edition the wizard finds proposes newPort.
  for (auto [name, value] : {std::pair<std::string, std::string>{"InstallPath", hmtest::FixturePath("freeedition")},
                             {"ListenPort", std::to_string(newPort)}})
    ASSERT_EQ(x11.Tool(hmtest::BinPath("twreg"), {"set", "global", "hklm", "/Software/Tarnwick Ltd/Hollowmere", name, value}), 0);

  tw::ChildProcess* firstrun = x11.StartProgram("firstrun");
  ASSERT_TRUE(firstrun);
  ASSERT_TRUE(x11.WaitFind(kWizard, wizard, 15000));
  ASSERT_TRUE(HelpShows("Configuration wizard"));
  Next();
  ASSERT_TRUE(HelpShows("Listen port"));
  EXPECT_TRUE(headless->running());

  // Forward off the port page: the running proxy is stopped through its
  // stop event and ends.
  Next();
  EXPECT_EQ(headless->Wait(20000), 0);
  EXPECT_FALSE(Greets(oldPort));
  for (const char* title : {"Separator character", "Hollowmere Free user rules", "Hollowmere Free lists",
                            "Applying the configuration", "Your e-mail program"}) {
    ASSERT_TRUE(HelpShows(title)) << title;
    if (std::string(title) != "Your e-mail program") Next();
  }
  Next();  // Finish
  ASSERT_TRUE(HelpShows("Configuration complete"));

  // hmpro again, on the wizard's port. Started twice (the end of a
  // completed run, and again as the port page had stopped it), the second
  // start asks the first to open its configuration, and it listens once that
  // window is closed: it is cancelled here (a click on its first tab gives
  // it the keys).
  if (!hmtest::WaitUntil([&] { return Greets(newPort); }, 10000)) {
    FoundWindow sheet;
    ASSERT_TRUE(x11.WaitFind("^Hollowmere Pro$", sheet)) << x11.Log();
    x11.Click(sheet.x + 40, sheet.y + 25);
    x11.Xdotool({"key", "Escape"});
  }
  ASSERT_TRUE(hmtest::WaitUntil([&] { return Greets(newPort); }, 20000)) << x11.Log();
  // The user's rules, with those taken over, compile.
  EXPECT_EQ(x11.Log().find("not initialised"), std::string::npos) << x11.Log();
  EXPECT_TRUE(HmproRuns());
  hmtest::Pop3Client c;
  ASSERT_TRUE(c.Connect(newPort));
  EXPECT_EQ(c.ReadLine().rfind("+OK", 0), 0u);
  c.Send("USER alice@127.0.0.1:" + std::to_string(dovecot.port()) + "\r\n");
  EXPECT_EQ(c.ReadLine().rfind("+OK", 0), 0u);
  c.Send("PASS secret1\r\n");
  // The proxy logs in to Dovecot, then answers.
  std::string reply = c.ReadLine();
  EXPECT_NE(reply.find("+OK"), std::string::npos) << reply << "\n" << x11.Log();
  c.Send("STAT\r\n");
  std::string stat = c.ReadLine();
  while (stat == "." || stat.empty()) stat = c.ReadLine();  // the keep-alive dots of the analysis
  EXPECT_EQ(stat.rfind("+OK 0 ", 0), 0u) << stat;
  c.Send("QUIT\r\n");
  EXPECT_EQ(c.ReadLine().rfind("+OK", 0), 0u);
  EXPECT_NE(dovecot.Log().find("alice"), std::string::npos) << dovecot.Log();
}
