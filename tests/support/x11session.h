// A private X display for window tests of the real program: Xvfb (and
// trayer, for the tray icon) on a display of the test's own, the settings
// and data roots in a scratch folder, hmpro started against them, xdotool
// to drive it and xwd screenshots to read its pixels.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/fsops.h"
#include "platform/process.h"
#include "testsupport.h"

namespace hmtest {

// A TrueColor XWD screenshot, 24 or 32 bits a pixel.
struct Screenshot {
  uint32_t width = 0, height = 0, bpl = 0, bytesPerPixel = 4;
  bool lsb = true;
  std::string pixels;

  static uint32_t Be32(const std::string& d, size_t i) {
    return (uint32_t(uint8_t(d[i])) << 24) | (uint32_t(uint8_t(d[i + 1])) << 16) |
           (uint32_t(uint8_t(d[i + 2])) << 8) | uint32_t(uint8_t(d[i + 3]));
  }
  bool Load(const std::string& data) {
    if (data.size() < 100) return false;
    uint32_t headerSize = Be32(data, 0), bpp = Be32(data, 11 * 4), ncolors = Be32(data, 19 * 4);
    width = Be32(data, 4 * 4);
    height = Be32(data, 5 * 4);
    lsb = Be32(data, 7 * 4) == 0;
    bpl = Be32(data, 12 * 4);
    if (bpp != 32 && bpp != 24) return false;
    bytesPerPixel = bpp / 8;
    size_t offset = headerSize + size_t(ncolors) * 12;
    if (data.size() < offset + size_t(bpl) * height) return false;
    pixels = data.substr(offset);
    return true;
  }
  // 0xRRGGBB
  uint32_t At(uint32_t x, uint32_t y) const {
    if (x >= width || y >= height) return 0xFFFFFFFF;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pixels.data()) + size_t(y) * bpl + x * bytesPerPixel;
    if (lsb) return p[0] | p[1] << 8 | p[2] << 16;
    const uint8_t* q = p + bytesPerPixel - 3;
    return q[2] | q[1] << 8 | q[0] << 16;
  }
  // Pixels within tolerance of a colour (each channel) in a rectangle.
  int CountNear(uint32_t rgb, int tolerance, int x0, int y0, int x1, int y1) const {
    auto near = [&](uint32_t c) {
      for (int shift : {0, 8, 16})
        if (std::abs(int((c >> shift) & 0xff) - int((rgb >> shift) & 0xff)) > tolerance) return false;
      return true;
    };
    int n = 0;
    for (int y = std::max(y0, 0); y < y1; ++y)
      for (int x = std::max(x0, 0); x < x1; ++x) n += near(At(x, y));
    return n;
  }
  // Pixels of exactly that colour in a rectangle.
  int Count(uint32_t rgb, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = std::max(y0, 0); y < y1; ++y)
      for (int x = std::max(x0, 0); x < x1; ++x) n += At(x, y) == rgb;
    return n;
  }
};

// A window found by its name: its id and place.
struct FoundWindow {
  std::string id;
  int x = -1, y = -1, width = 0, height = 0;
};

class X11Session {
 public:
  // Starts Xvfb (800 x 600) and trayer; false when they cannot start.
  bool Start() {
    display = ":" + std::to_string(200 + (getpid() * 7 + 13) % 700);
    std::string xvfb = "/usr/bin/Xvfb";
    if (!x.Start(xvfb, {xvfb, display, "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {}, dir / "xvfb.txt"))
      return false;
    tw::SleepMs(700);
    for (const char* d : {"data", "run", "common", "global"}) std::filesystem::create_directory(dir / d);
    env = {"ASAN_OPTIONS=detect_leaks=0",           "DISPLAY=" + display,
           "XDG_DATA_HOME=" + (dir / "data"),       "XDG_RUNTIME_DIR=" + (dir / "run"),
           "HOLLOWMERE_COMMON_ROOT=" + (dir / "common"), "HOLLOWMERE_GLOBAL_ROOT=" + (dir / "global")};
    if (std::filesystem::exists("/usr/bin/trayer")) {
      std::string trayer = "/usr/bin/trayer";
      tray.Start(trayer, {trayer, "--edge", "top", "--align", "right", "--widthtype", "request"}, env,
                 dir / "trayer.txt");
      tw::SleepMs(500);
    }
    return true;
  }
  ~X11Session() {
    for (tw::ChildProcess* p : {&hmpro, &tray, &x})
      if (p->running()) {
        p->Signal(SIGTERM);
        p->Wait(5000);
      }
  }

  std::string UserConfig() const { return dir / "data/Tarnwick Ltd/config"; }
  std::string DataRoot() const { return dir / "data/Tarnwick Ltd/Hollowmere Pro"; }
  std::string Log() { return ReadFolderFiles(DataRoot() + "/log"); }

  bool StartHmpro() {
    std::string program = BinPath("hmpro");
    if (!hmpro.Start(program, {program}, env, dir / "hmpro.txt")) return false;
    for (int i = 0; i < 100 && Log().find("Tray icon") == std::string::npos &&
                    Log().find("No system tray") == std::string::npos;
         ++i)
      tw::SleepMs(100);
    tw::SleepMs(1500);
    return true;
  }

  int Tool(const std::string& tool, std::vector<std::string> args) {
    args.insert(args.begin(), tool);
    tw::ChildProcess p;
    if (!p.Start(tool, args, env, dir / "tool.txt")) return -1;
    return p.Wait(10000);
  }
  std::string Output(const std::string& tool, std::vector<std::string> args) {
    std::string out = dir / "tool-out.txt";
    args.insert(args.begin(), tool);
    tw::ChildProcess p;
    if (!p.Start(tool, args, env, out)) return {};
    p.Wait(10000);
    return ReadFile(out);
  }
  int Xdotool(std::vector<std::string> args) { return Tool("/usr/bin/xdotool", std::move(args)); }
  bool Shot(Screenshot& s) {
    if (Tool("/usr/bin/xwd", {"-root", "-silent", "-out", dir / "shot.xwd"}) != 0) return false;
    if (const char* keep = std::getenv("HM_KEEP_SHOTS"))
      std::filesystem::copy_file(dir / "shot.xwd", std::string(keep) + "/shot" + std::to_string(++m_shots) + ".xwd",
                                 std::filesystem::copy_options::overwrite_existing);
    return s.Load(ReadFile(dir / "shot.xwd"));
  }
  // The first shown window whose name matches the pattern.
  bool Find(const std::string& pattern, FoundWindow& w) {
    std::string ids = Output("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", pattern});
    if (ids.empty()) return false;
    w.id = ids.substr(0, ids.find('\n'));
    std::string geo = Output("/usr/bin/xdotool", {"getwindowgeometry", "--shell", w.id});
    auto value = [&](const char* name) {
      size_t at = geo.find(std::string("\n") + name + "=");
      return at == std::string::npos ? -1 : atoi(geo.c_str() + at + 2 + strlen(name));
    };
    w.x = value("X");
    w.y = value("Y");
    w.width = value("WIDTH");
    w.height = value("HEIGHT");
    return w.width > 0;
  }
  bool WaitFind(const std::string& pattern, FoundWindow& w, int ms = 8000) {
    return WaitFor([&] { return Find(pattern, w); }, ms);
  }
  static bool WaitFor(const std::function<bool()>& cond, int ms = 8000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (cond()) return true;
      tw::SleepMs(200);
    }
    return cond();
  }
  void Click(int x, int y, int button = 1) {
    Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
    tw::SleepMs(400);
  }
  // A left click on the tray icon (trayer in the top-right corner).
  void ClickTrayIcon() { Click(792, 8); }

  TempDir dir;
  int m_shots = 0;
  std::string display;
  std::vector<std::string> env;
  tw::ChildProcess x, tray, hmpro;
};

}  // namespace hmtest
