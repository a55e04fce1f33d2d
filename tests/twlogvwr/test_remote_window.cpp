// The log viewer's remote logs for real on Xvfb: Ctrl+R opens "Connect To
// Remote Server" with its defaults (port 20000, every type), connecting to
// the test's log service shows its list and today's log in the level
// colours, a refused login and a failed connect show their box; the
// settings hold the address, never the password.
#include <gtest/gtest.h>

#include <ctime>

#include "eventlogreader.h"
#include "fakelogservice.h"
#include "platform/fsops.h"
#include "remoteprotocol.h"
#include "x11session.h"

namespace {

using hmtest::FakeLogPeer;
using hmtest::FakeLogService;

constexpr const char* kPassword = "Qx7-secret";
constexpr uint32_t kErrorRgb = 0xC00000;

tw::LogDate Today() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::string ErrorLines() {
  std::string bytes;
  for (int i = 0; i < 6; ++i) bytes += "session  E 12:00:00 0000001a " + std::string(60, 'M') + "\r\n";
  return bytes;
}

class RemoteWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    HM_REQUIRE(hmtest::X11Session::Available(), "Xvfb, xwd, xdotool and the fonts of the window tests");
    HM_REQUIRE(std::filesystem::exists(hmtest::BinPath("twlogvwr")), "the twlogvwr program (a build with wxWidgets)");
    ASSERT_TRUE(s.Start(hmtest::X11Session::TrayHost::None));
    std::filesystem::create_directories(s.DataRoot() + "/log");
    ASSERT_TRUE(s.StartProgram("twlogvwr", {"-hmpr"}));
    ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", main));
    tw::SleepMs(800);
  }
  // Ctrl+R, then the fields typed: the address, and when given the
  // password and the port (Tab selects a field's text), then Enter.
  void Connect(const std::string& address, const std::string& password = {}, int port = 0) {
    s.Xdotool({"windowfocus", "--sync", main.id});
    s.Xdotool({"key", "ctrl+r"});
    hmtest::FoundWindow dlg;
    ASSERT_TRUE(s.WaitFind("^Connect To Remote Server$", dlg));
    s.Xdotool({"windowfocus", "--sync", dlg.id});
    tw::SleepMs(300);
    s.Xdotool({"type", "--delay", "20", address});
    if (!password.empty() || port) {
      s.Xdotool({"key", "Tab"});
      s.Xdotool({"type", "--delay", "20", password});
      s.Xdotool({"key", "Tab"});
      s.Xdotool({"type", "--delay", "20", std::to_string(port)});
    }
    s.Xdotool({"key", "Return"});
    ASSERT_TRUE(s.WaitGone("^Connect To Remote Server$"));
  }
  std::string Hive() { return hmtest::ReadFile(s.UserConfig() + "/twlogvwr_usr.dat"); }
  int ErrorPixels() {
    hmtest::Screenshot shot;
    if (!s.Shot(shot)) return -1;
    return shot.CountNear(kErrorRgb, 24, hmtest::Rect{main.x, main.y, main.x + main.width, main.y + main.height});
  }
  // The box of the remote client's failures, dismissed with Enter.
  bool DismissFailureBox() {
    hmtest::FoundWindow box;
    if (!s.WaitFind("^Log File Viewer$", box, 10000)) return false;
    s.Xdotool({"windowfocus", "--sync", box.id});
    s.Xdotool({"key", "Return"});
    return s.WaitGone("^Log File Viewer$");
  }

  hmtest::X11Session s;
  hmtest::FoundWindow main;
};

TEST_F(RemoteWindow, DefaultsAndAFailedConnect) {
  // Only the address typed: the port and the types are the dialog's own.
  // The port is held bound and not listening, so the connect is refused.
  tw::UniqueFd hold(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kDefaultRemotePort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(hold.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  Connect("127.0.0.1");
  ASSERT_TRUE(DismissFailureBox());
  std::string hive = Hive();
  EXPECT_NE(hive.find("\"/CONNECTPORT\" = 20000"), std::string::npos) << hive;
  EXPECT_NE(hive.find("\"/REMOTEFLAGS\" = 255"), std::string::npos) << hive;
  EXPECT_NE(hive.find("{\"127.0.0.1\"}"), std::string::npos) << hive;
  EXPECT_TRUE(s.WaitFind("127.0.0.1 <no log> - Hollowmere Pro Log File Viewer", main));
}

TEST_F(RemoteWindow, ShowsTheRemoteListAndLog) {
  const std::string today = tw::EventLogFileName("tw", Today());
  FakeLogService service([&](FakeLogPeer& peer, int) {
    peer.SendLine("+OK log service <4711.1@test>");
    if (!peer.ReadLine()) return;
    peer.SendLine("+OK");
    if (!peer.ReadLine()) return;
    peer.SendLine("+OK");
    if (!peer.ReadLine()) return;
    peer.SendLine(today);
    peer.SendLine("tw031204.log");
    peer.SendLine(".");
    auto send = peer.ReadLine(20000);
    if (!send) return;
    peer.SendLine("+OK " + std::to_string(ErrorLines().size()));
    int data = peer.CallBack(FakeLogPeer::SendPort(*send));
    FakeLogPeer::SendOn(data, ErrorLines());
    peer.Pause(20000);
  });
  Connect("127.0.0.1", kPassword, service.port());
  EXPECT_TRUE(s.WaitFind("127.0.0.1 Today - Hollowmere Pro Log File Viewer", main, 15000));
  EXPECT_TRUE(s.WaitFor([&] { return ErrorPixels() > 50; }));
  std::vector<std::string> lines = service.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], AuthCommand("<4711.1@test>", kPassword));
  EXPECT_EQ(lines[1], "FILT ff");
  EXPECT_EQ(lines[3].rfind("SEND " + today + " ", 0), 0u) << lines[3];
  std::string hive = Hive();
  EXPECT_NE(hive.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(hive.find(kPassword), std::string::npos);
}

TEST_F(RemoteWindow, ARefusedLoginShowsItsBox) {
  FakeLogService service([](FakeLogPeer& peer, int) {
    peer.SendLine("+OK log service");
    if (!peer.ReadLine()) return;
    peer.SendLine("-ERR wrong password");
    peer.ClientClosed(5000);
  });
  Connect("127.0.0.1", "wrong", service.port());
  ASSERT_TRUE(DismissFailureBox());
  EXPECT_TRUE(s.WaitFind("127.0.0.1 <no log> - Hollowmere Pro Log File Viewer", main));
  ASSERT_FALSE(service.lines().empty());
  EXPECT_EQ(service.lines()[0].rfind("PASS ", 0), 0u);
}

}  // namespace
