// The log viewer for real on Xvfb where a user meets its limits and ways
// back: Ctrl+A in the Filter box selects its text, "Product Logs" returns
// from a failed remote service, SIGTERM ends it as closing does and a
// killed viewer's download folder goes at the next start; Find, Copy,
// Ctrl+End and a cut row on big logs; an endless remote list is told.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

#include "eventlogreader.h"
#include "fakelogservice.h"
#include "platform/fsops.h"
#include "platform/process.h"
#include "x11session.h"

namespace fs = std::filesystem;

namespace {

std::string Line(char letter, const std::string& text) {
  char head[64];
  std::snprintf(head, sizeof head, "%-8s %c 12:00:00 0000001a ", "session", letter);
  return head + text + " " + std::string(50, 'M') + "\r\n";
}

tw::LogDate DayBack(int days) {
  time_t t = time(nullptr) - days * 86400;
  struct tm tm;
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

constexpr uint32_t kErrorRgb = 0xC00000, kInfoRgb = 0x20B000, kWarningRgb = 0x808000;
// The mark at the right edge of a row drawn cut.
constexpr uint32_t kCutMarkRgb = 0xFFE080;

class ViewerLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    HM_REQUIRE(hmtest::X11Session::Available(), "Xvfb, xwd, xdotool and the fonts of the window tests");
    HM_REQUIRE(fs::exists(hmtest::BinPath("twlogvwr")), "the twlogvwr program (a build with wxWidgets)");
    ASSERT_TRUE(s.Start(hmtest::X11Session::TrayHost::None));
    logFolder = s.DataRoot() + "/log";
    fs::create_directories(logFolder);
    todayPath = logFolder + "/" + tw::EventLogFileName("hm", DayBack(0));
  }
  tw::ChildProcess* StartViewer() { return s.StartProgram("twlogvwr", {"-hmpr"}); }
  int Pixels(uint32_t rgb, const hmtest::FoundWindow& w) {
    hmtest::Screenshot shot;
    if (!s.Shot(shot)) return -1;
    return shot.CountNear(rgb, 24, hmtest::Rect{w.x, w.y, w.x + w.width, w.y + w.height});
  }
  // The session's temporary folder, where the viewer makes its download
  // folder.
  std::string TmpFolder() const { return (fs::path(s.DataRoot()).parent_path().parent_path().parent_path() / "tmp").string(); }
  std::vector<std::string> DownloadFolders() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(TmpFolder()))
      if (e.path().filename().string().rfind("twlogvwr-", 0) == 0) found.push_back(e.path().string());
    return found;
  }

  // Gives the view the keys (there is no window manager to do it).
  void FocusView(const hmtest::FoundWindow& w) {
    s.Xdotool({"windowfocus", "--sync", w.id});
    s.Click(w.x + w.width / 2, w.y + w.height - 20);
  }

  hmtest::X11Session s;
  std::string logFolder, todayPath;
};

}  // namespace

// Ctrl+A in the Filter box selects the text typed there, so what is typed
// next replaces it (it used to pin the window on top and leave the text).
TEST_F(ViewerLimits, CtrlAInTheFilterBoxSelectsItsText) {
  hmtest::WriteFile(todayPath, Line('E', "alpha") + Line('I', "beta") + Line('W', "alpha beta"));
  ASSERT_TRUE(StartViewer());
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kInfoRgb, w) > 50; }));
  s.Xdotool({"windowfocus", "--sync", w.id});
  // Without the menu the dialog bar is the window's top row; its last
  // box is Filter, at the right edge of the screen once the window is
  // moved there.
  s.Xdotool({"key", "ctrl+n"});
  const int right = 800;  // the display's width
  s.Xdotool({"windowmove", "--sync", w.id, std::to_string(right - w.width), std::to_string(w.y)});
  ASSERT_TRUE(s.WaitFor([&] { return s.Find("Hollowmere Pro Log File Viewer", w) && w.x + w.width == right; }));
  bool filtered = false;
  for (int attempt = 0; attempt < 3 && !filtered; ++attempt) {
    s.Click(right - 90, w.y + 20);
    s.Xdotool({"type", "--delay", "20", "beta"});
    s.Xdotool({"key", "ctrl+a"});
    s.Xdotool({"type", "--delay", "20", "alpha"});
    s.Xdotool({"key", "Return"});
    filtered = s.WaitFor([&] { return Pixels(kInfoRgb, w) < 10 && Pixels(kErrorRgb, w) > 50; }, 8000);
  }
  EXPECT_TRUE(filtered) << "the filter is not \"alpha\"";
  EXPECT_GT(Pixels(kWarningRgb, w), 50);
}

// SIGTERM ends the viewer as closing its window does (its download folder
// goes); the folder of a viewer killed outright goes at the next start,
// and a running viewer's stays.
TEST_F(ViewerLimits, SigtermCleansUpAndAKilledViewersFolderGoesAtTheNextStart) {
  hmtest::WriteFile(todayPath, Line('E', "alpha"));
  tw::ChildProcess* viewer = StartViewer();
  ASSERT_TRUE(viewer);
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  ASSERT_EQ(DownloadFolders().size(), 1u);
  ASSERT_TRUE(viewer->Signal(SIGTERM));
  EXPECT_EQ(viewer->Wait(10000), 0);
  EXPECT_TRUE(DownloadFolders().empty());
  EXPECT_TRUE(fs::exists(s.UserConfig() + "/twlogvwr_usr.dat")) << "the settings were not saved";

  // Killed: the folder stays behind until the next start.
  viewer = StartViewer();
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  const std::vector<std::string> left = DownloadFolders();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(viewer->Signal(SIGKILL));
  viewer->Wait(10000);
  ASSERT_TRUE(s.WaitGone("Hollowmere Pro Log File Viewer"));
  ASSERT_TRUE(fs::exists(left[0]));
  // Two started without a switch: the second leaves the first's folder.
  ASSERT_TRUE(s.StartProgram("twlogvwr"));
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  EXPECT_TRUE(s.WaitFor([&] { return !fs::exists(left[0]); }));
  ASSERT_EQ(DownloadFolders().size(), 1u);
  const std::string first = DownloadFolders()[0];
  ASSERT_TRUE(s.StartProgram("twlogvwr"));
  EXPECT_TRUE(s.WaitFor([&] { return DownloadFolders().size() == 2; }));
  EXPECT_TRUE(fs::exists(first));
}

// After a remote service failed, File > Product Logs shows the product's
// own logs again.
TEST_F(ViewerLimits, ProductLogsGetsBackFromAFailedRemoteService) {
  hmtest::WriteFile(todayPath, Line('E', "alpha"));
  ASSERT_TRUE(StartViewer());
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("^Hollowmere Pro Today.*Hollowmere Pro Log File Viewer$", w));
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kErrorRgb, w) > 50; }));
  // A port held bound and not listening: the connect is refused.
  tw::UniqueFd hold(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(hold.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(hold.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  s.Xdotool({"windowfocus", "--sync", w.id});
  s.Xdotool({"key", "ctrl+r"});
  hmtest::FoundWindow dlg;
  ASSERT_TRUE(s.WaitFind("^Connect To Remote Server$", dlg));
  s.Xdotool({"windowfocus", "--sync", dlg.id});
  s.Xdotool({"type", "--delay", "20", "127.0.0.1"});
  s.Xdotool({"key", "Tab"});
  s.Xdotool({"type", "--delay", "20", "pw"});
  s.Xdotool({"key", "Tab"});
  s.Xdotool({"type", "--delay", "20", std::to_string(ntohs(a.sin_port))});
  s.Xdotool({"key", "Return"});
  hmtest::FoundWindow box;
  ASSERT_TRUE(s.WaitFind("^Log File Viewer$", box, 10000));
  s.Xdotool({"windowfocus", "--sync", box.id});
  s.Xdotool({"key", "Return"});
  ASSERT_TRUE(s.WaitFind("127.0.0.1 <no log> - Hollowmere Pro Log File Viewer", w));
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kErrorRgb, w) < 10; }));

  bool back = false;
  for (int attempt = 0; attempt < 3 && !back; ++attempt) {
    s.Xdotool({"windowfocus", "--sync", w.id});
    s.Xdotool({"key", "alt+f"});
    s.Xdotool({"key", "p"});
    back = s.WaitFind("^Hollowmere Pro Today.*Hollowmere Pro Log File Viewer$", w, 5000);
  }
  ASSERT_TRUE(back) << "the product's logs did not come back";
  EXPECT_TRUE(s.WaitFor([&] { return Pixels(kErrorRgb, w) > 50; }));
}

// Find sees a text anywhere in a line: 80 KB into a line of 100 KB (past
// what a row reads for showing) it is found and its row comes into sight,
// with the mark that says the row is drawn cut.
TEST_F(ViewerLimits, FindSeesTextFarIntoALongLineAndTheCutRowSaysSo) {
  std::string longText(100 * 1024, 'w');
  longText.replace(80 * 1024, 6, "needle");
  std::string bytes = Line('W', longText);
  for (int i = 0; i < 200; ++i) bytes += Line('I', "filler " + std::to_string(i));
  hmtest::WriteFile(todayPath, bytes);
  ASSERT_TRUE(StartViewer());
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kInfoRgb, w) > 50; }));
  EXPECT_LT(Pixels(kWarningRgb, w), 10);  // the long line is out of sight
  EXPECT_LT(Pixels(kCutMarkRgb, w), 10);
  FocusView(w);
  bool shown = false;
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    s.Xdotool({"key", "ctrl+f"});
    hmtest::FoundWindow d;
    ASSERT_TRUE(s.WaitFind("^Find$", d));
    s.Xdotool({"windowfocus", "--sync", d.id});
    s.Xdotool({"type", "--delay", "20", "needle"});
    s.Xdotool({"key", "Return"});
    ASSERT_TRUE(s.WaitGone("^Find$"));
    shown = s.WaitFor([&] { return Pixels(kWarningRgb, w) > 50; }, 8000);
    hmtest::FoundWindow box;
    ASSERT_FALSE(s.Find("^Tarnwick Log Viewer$", box)) << "\"Search string not found\"";
  }
  ASSERT_TRUE(shown) << "the long line did not come into sight";
  EXPECT_GT(Pixels(kCutMarkRgb, w), 50) << "no mark on the row drawn cut";
}

// Ctrl+End right after opening a big older log, while the lines after its
// first ones are still being indexed, goes to its real end. The log is 2 GB
// of which all but its first and last lines is a hole (one long line of
// NULs), so it takes the indexer a few seconds and no disk.
TEST_F(ViewerLimits, CtrlEndOnABigOlderLogGoesToTheRealEnd) {
  const std::string older = logFolder + "/" + tw::EventLogFileName("hm", DayBack(2));
  {
    std::string first;
    while (first.size() < (2 << 20)) first += Line('I', "filler");
    std::ofstream out(older, std::ios::binary);
    out << first;
    out.seekp(2LL << 30);
    out << "\r\n" << Line('E', "the last line");
  }
  ASSERT_TRUE(StartViewer());
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kInfoRgb, w) > 50; }));
  FocusView(w);
  s.Xdotool({"key", "ctrl+End"});
  EXPECT_TRUE(s.WaitFor([&] { return Pixels(kErrorRgb, w) > 50; }, 60000)) << "not at the last line";
}

// Ctrl+C puts the selected rows on the clipboard as the view shows them,
// whole (a row longer than the view draws too), joined by CR LF, in UTF-8;
// another program pastes exactly that.
TEST_F(ViewerLimits, CopyPutsTheWholeSelectedRowsOnTheClipboard) {
  HM_REQUIRE(fs::exists("/usr/bin/xclip"), "xclip, to read the clipboard");
  const std::string longText = std::string(6000, 'x') + "END";
  const std::vector<std::string> texts = {"alpha\tone", "caf\xC3\xA9 \x01", longText, "last line"};
  std::string bytes, expected;
  for (const std::string& t : texts) {
    const std::string line = Line('I', t);
    bytes += line;
    std::string shown = line.substr(0, line.size() - 2);
    for (char& c : shown)
      if (c == '\t') c = ' ';
      else if (static_cast<unsigned char>(c) < 0x20) c = '.';
    expected += (expected.empty() ? "" : "\r\n") + shown;
  }
  hmtest::WriteFile(todayPath, bytes);
  ASSERT_TRUE(StartViewer());
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  ASSERT_TRUE(s.WaitFor([&] { return Pixels(kInfoRgb, w) > 50; }));
  FocusView(w);
  bool copied = false;
  std::string pasted;
  for (int attempt = 0; attempt < 3 && !copied; ++attempt) {
    s.Xdotool({"key", "ctrl+Home"});
    s.Xdotool({"key", "shift+ctrl+End"});
    s.Xdotool({"key", "ctrl+c"});
    copied = s.WaitFor([&] {
      pasted = s.Output("/usr/bin/xclip", {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
      return pasted == expected;
    }, 8000);
  }
  EXPECT_TRUE(copied) << pasted.size() << " bytes: " << pasted.substr(0, 200);
}

// A service whose LIST never ends: the viewer says the list is too long
// and is back to "<no log>" (it used to read on, its memory growing).
TEST_F(ViewerLimits, AnEndlessRemoteListIsToldAndEnds) {
  hmtest::FakeLogService service([](hmtest::FakeLogPeer& peer, int) {
    peer.SendLine("+OK log service");
    if (!peer.ReadLine()) return;
    peer.SendLine("+OK");
    if (!peer.ReadLine()) return;
    peer.SendLine("+OK");
    if (!peer.ReadLine()) return;
    // Names until the client closes (at most a minute).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && peer.SendLine("tw031205.log")) {
    }
  });
  ASSERT_TRUE(StartViewer());
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  s.Xdotool({"windowfocus", "--sync", w.id});
  s.Xdotool({"key", "ctrl+r"});
  hmtest::FoundWindow dlg;
  ASSERT_TRUE(s.WaitFind("^Connect To Remote Server$", dlg));
  s.Xdotool({"windowfocus", "--sync", dlg.id});
  s.Xdotool({"type", "--delay", "20", "127.0.0.1"});
  s.Xdotool({"key", "Tab"});
  s.Xdotool({"type", "--delay", "20", "pw"});
  s.Xdotool({"key", "Tab"});
  s.Xdotool({"type", "--delay", "20", std::to_string(service.port())});
  s.Xdotool({"key", "Return"});
  hmtest::FoundWindow box;
  ASSERT_TRUE(s.WaitFind("^Log File Viewer$", box, 20000)) << "no box";
  s.Xdotool({"windowfocus", "--sync", box.id});
  s.Xdotool({"key", "Return"});
  EXPECT_TRUE(s.WaitFind("127.0.0.1 <no log> - Hollowmere Pro Log File Viewer", w));
  ASSERT_FALSE(service.lines().empty());
  EXPECT_EQ(service.lines().back(), "LIST");
}

// With "LocalDirectory" on, File > Select Local Directory opens the folder
// picker titled "Select Log File Directory".
TEST_F(ViewerLimits, FolderPickerIsTitledSelectLogFileDirectory) {
  fs::create_directories(s.UserConfig());
  hmtest::WriteFile(s.UserConfig() + "/twlogvwr_usr.dat", "1\r\n\"/\"\r\n\"/LOCALDIRECTORY\" = 1\r\n~\r\n");
  hmtest::WriteFile(todayPath, Line('E', "alpha"));
  ASSERT_TRUE(StartViewer());
  hmtest::FoundWindow w;
  ASSERT_TRUE(s.WaitFind("Hollowmere Pro Log File Viewer", w));
  bool shown = false;
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    s.Xdotool({"windowfocus", "--sync", w.id});
    s.Xdotool({"key", "alt+f"});
    s.Xdotool({"key", "l"});
    hmtest::FoundWindow picker;
    shown = s.WaitFind("^Select Log File Directory$", picker, 5000);
  }
  EXPECT_TRUE(shown) << "no \"Select Log File Directory\" picker";
}
