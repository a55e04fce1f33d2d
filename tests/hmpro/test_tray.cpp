// The tray window for real, under Xvfb with a tray host: the icon is
// shown, the status pop-up appears at the screen's bottom-right corner
// (read from a screenshot), and a stop request ends the program.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <unistd.h>

#include "platform/fsops.h"
#include "platform/process.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Reads four bytes high-first: bytes 00 00 03 20 give 800.
uint32_t Be32(const std::string& d, size_t i) {
  return (uint32_t(uint8_t(d[i])) << 24) | (uint32_t(uint8_t(d[i + 1])) << 16) |
         (uint32_t(uint8_t(d[i + 2])) << 8) | uint32_t(uint8_t(d[i + 3]));
}

// A TrueColor XWD screenshot, 24 or 32 bits a pixel.
struct Screenshot {
  uint32_t width = 0, height = 0, bpl = 0, bytesPerPixel = 4;
  bool lsb = true;
  std::string pixels;

  bool Load(const std::string& data) {
    if (data.size() < 100) return false;
    // Header words are 4 bytes each, read by index: header size (0), width (4), height (5), byte
    // order (7), bits per pixel (11), bytes per line (12), colour count (19).
    uint32_t headerSize = Be32(data, 0), bpp = Be32(data, 11 * 4), ncolors = Be32(data, 19 * 4);
    width = Be32(data, 4 * 4);
    height = Be32(data, 5 * 4);
    lsb = Be32(data, 7 * 4) == 0;
    bpl = Be32(data, 12 * 4);
    if (bpp != 32 && bpp != 24) return false;
    bytesPerPixel = bpp / 8;
    // The pixels follow the header and a 12-byte entry for each colour.
    size_t offset = headerSize + size_t(ncolors) * 12;
    // A file too short for bpl times height bytes of pixels is rejected.
    if (data.size() < offset + size_t(bpl) * height) return false;
    pixels = data.substr(offset);
    return true;
  }
  uint32_t At(uint32_t x, uint32_t y) const {
    // Rows are bpl bytes apart, which may exceed width times bytes per pixel.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pixels.data()) + size_t(y) * bpl + x * bytesPerPixel;
    if (lsb) return p[0] | p[1] << 8 | p[2] << 16;
    // High-first pixels take their last three bytes, so 24- and 32-bit images give the same 24-bit
    // value as the low-first branch.
    const uint8_t* q = p + bytesPerPixel - 3;
    return q[2] | q[1] << 8 | q[0] << 16;
  }
};

class TrayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xwd")) GTEST_SKIP() << "Xvfb is not installed";
    // The display number is taken from the process id, in the range 200 to 899, so parallel runs
    // seldom pick the same display.
    display = ":" + std::to_string(200 + getpid() % 700);
    std::string xvfb = "/usr/bin/Xvfb";
    ASSERT_TRUE(x.Start(xvfb, {xvfb, display, "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {},
                        dir / "xvfb.txt"));
    // Gives Xvfb time to accept clients before any connect.
    tw::SleepMs(700);
    for (const char* d : {"data", "run", "common", "global"}) fs::create_directory(dir / d);
    // GTK keeps memory until the process ends; leak reports would only be its.
    env = {"ASAN_OPTIONS=detect_leaks=0", "DISPLAY=" + display, "XDG_DATA_HOME=" + (dir / "data"), "XDG_RUNTIME_DIR=" + (dir / "run"),
           "HOLLOWMERE_COMMON_ROOT=" + (dir / "common"), "HOLLOWMERE_GLOBAL_ROOT=" + (dir / "global")};
    // The tray host is optional; without it the wait loop below also accepts "No system tray".
    if (fs::exists("/usr/bin/trayer")) {
      std::string trayer = "/usr/bin/trayer";
      tray.Start(trayer, {trayer, "--edge", "top", "--align", "right", "--widthtype", "request"}, env,
                 dir / "trayer.txt");
      tw::SleepMs(500);
    }
    // Already configured, so no first-run sheet covers the screen.
    fs::create_directories(dir / "data/Tarnwick Ltd/config");
    hmtest::WriteFile(dir / "data/Tarnwick Ltd/config/hmpro_usr.dat", "1\r\n\"/\"\r\n\"/CONFIGURED\" = 1\r\n~\r\n");
  }
  void TearDown() override {
    // Children are stopped in reverse start order, the X server last, each given up to 5 seconds.
    for (tw::ChildProcess* p : {&hmpro, &tray, &x})
      if (p->running()) {
        p->Signal(SIGTERM);
        p->Wait(5000);
      }
  }
  std::string Log() { return hmtest::ReadFolderFiles(dir / "data/Tarnwick Ltd/Hollowmere Pro/log"); }

  hmtest::TempDir dir;
  std::string display;
  std::vector<std::string> env;
  tw::ChildProcess x, tray, hmpro;
};

TEST_F(TrayWindow, IconAndStatusPopup) {
  std::string program = hmtest::BinPath("hmpro");
  std::vector<std::string> withText = env;
  withText.push_back("HMPRO_SHOW_STATUS=Collecting 3 of 12");
  ASSERT_TRUE(hmpro.Start(program, {program}, withText, dir / "hmpro.txt"));
  // Waits up to about 10 seconds (100 polls of 100 ms) for either tray log line, then 1.5 seconds
  // for the pop-up to draw.
  for (int i = 0; i < 100 && Log().find("Tray icon") == std::string::npos &&
                  Log().find("No system tray") == std::string::npos;
       ++i)
    tw::SleepMs(100);
  tw::SleepMs(1500);
  EXPECT_NE(Log().find("Tray icon shown"), std::string::npos) << Log();

  std::string xwd = "/usr/bin/xwd";
  tw::ChildProcess shot;
  ASSERT_TRUE(shot.Start(xwd, {xwd, "-root", "-silent", "-out", dir / "shot.xwd"}, env));
  ASSERT_EQ(shot.Wait(10000), 0);
  Screenshot s;
  std::string image = hmtest::ReadFile(dir / "shot.xwd");
  ASSERT_TRUE(s.Load(image)) << image.size() << " bytes, bpp " << Be32(image, 44) << " colours " << Be32(image, 76);
  ASSERT_EQ(s.width, 800u);
  ASSERT_EQ(s.height, 600u);
  // The pop-up sits 8 pixels from the bottom-right corner: its area holds
  // a background colour and text in another colour; the screen's far
  // corner stays the bare root window.
  std::map<uint32_t, int> colours;
  // Samples x 692 to 789 and y 562 to 589, a box inside the pop-up's expected area.
  for (uint32_t y = 600 - 8 - 30; y < 600 - 10; ++y)
    for (uint32_t x = 800 - 8 - 100; x < 800 - 10; ++x) ++colours[s.At(x, y)];
  EXPECT_GE(colours.size(), 2u);
  int biggest = 0, total = 0;
  for (auto [c, n] : colours) {
    biggest = std::max(biggest, n);
    total += n;
  }
  // Text is taken as drawn when no single colour covers 95% or more of the sampled pixels.
  EXPECT_LT(biggest, total * 95 / 100) << "the pop-up area is one flat colour: no text drawn";
  EXPECT_EQ(s.At(799, 599), s.At(0, 599)) << "the corner itself is outside the pop-up";
  // Point (742, 582) must differ from the root colour sampled at (0, 599).
  EXPECT_NE(s.At(800 - 8 - 50, 600 - 8 - 10), s.At(0, 599)) << "no pop-up at the bottom-right";

  std::string out = dir / "stop.txt";
  tw::ChildProcess stop;
  // A second instance started with -stop must exit 0, and the running one must then exit 0 and log
  // that it stopped.
  ASSERT_TRUE(stop.Start(program, {program, "-stop"}, env, out));
  EXPECT_EQ(stop.Wait(10000), 0);
  EXPECT_EQ(hmpro.Wait(10000), 0);
  EXPECT_NE(Log().find("Hollowmere Pro stopped"), std::string::npos);
}

}  // namespace
