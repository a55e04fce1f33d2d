// A private X display for window tests: Xvfb on a free display number,
// a look of its own (theme, fonts, font size, resolution and language
// fixed, whatever the machine has set), optionally a tray host, settings
// and data roots in a scratch folder, programs started on it with their
// arguments and environment, xdotool to drive them and xwd screenshots to
// read their pixels.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fsops.h"
#include "platform/process.h"
#include "screenshot.h"
#include "testsupport.h"

namespace hmtest {

// A window found by its name: its id and place.
struct FoundWindow {
  std::string id;
  int x = -1, y = -1, width = 0, height = 0;
};

// The sizes a window asks a window manager to keep it within
// (WM_NORMAL_HINTS); 0 where it asks nothing.
struct SizeHints {
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

// Xvfb, 800 x 600 at 96 dpi, on a display number the server picks free,
// and the environment that puts a program on it with the fixed look.
class XDisplay {
 public:
  static constexpr const char* kXvfb = "/usr/bin/Xvfb";
  // The fonts every window test draws with (fonts-dejavu-core).
  static constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu";
  // The desktop font's size, in points, unless a test asks for another
  // (a user with larger desktop fonts).
  static constexpr int kFontPoints = 10;

  // What a window test needs of the machine, for HM_REQUIRE.
  static bool Available() {
    return std::filesystem::exists(kXvfb) && std::filesystem::exists(kFontFolder);
  }

  XDisplay() = default;
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  ~XDisplay() {
    if (m_x.running()) {
      m_x.Signal(SIGTERM);
      m_x.Wait(5000);
    }
  }

  // Starts the server and waits until it takes connections, with the
  // desktop font at fontPoints; false when it does not come up.
  bool Start(int fontPoints = kFontPoints) {
    if (!Available()) return false;
    m_fontPoints = fontPoints;
    const std::string out = m_dir / "xvfb.txt";
    // The server writes the number it chose to standard output once ready.
    if (!m_x.Start(kXvfb, {kXvfb, "-displayfd", "1", "-screen", "0", "800x600x24", "-dpi", "96", "-nolisten", "tcp"},
                   {}, out))
      return false;
    for (int i = 0; i < 200 && m_display.empty(); ++i) {
      for (const std::string& line : ReadLines(out))
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) m_display = ":" + line;
      if (m_display.empty()) {
        if (m_x.Wait(0) != -1) return false;  // it ended
        tw::SleepMs(50);
      }
    }
    if (m_display.empty()) return false;
    WriteLook();
    return true;
  }

  const std::string& display() const { return m_display; }
  // "NAME=value" entries for a program on this display.
  const std::vector<std::string>& env() const { return m_env; }

 private:
  // The look: GTK's built-in theme, DejaVu Sans at the font size asked
  // for (10 points unless a test says otherwise) through a font
  // configuration that knows only the DejaVu fonts, no scaling, English
  // texts; the user's own GTK settings are not read.
  void WriteLook() {
    namespace fs = std::filesystem;
    fs::create_directories(m_dir / "config/gtk-3.0");
    WriteFile(m_dir / "config/gtk-3.0/settings.ini",
              "[Settings]\n"
              "gtk-theme-name=Adwaita\n"
              "gtk-icon-theme-name=Adwaita\n"
              "gtk-font-name=DejaVu Sans " + std::to_string(m_fontPoints) + "\n"
              "gtk-xft-dpi=98304\n"
              "gtk-xft-antialias=1\n"
              "gtk-xft-hinting=1\n"
              "gtk-xft-hintstyle=hintslight\n"
              "gtk-xft-rgba=none\n"
              "gtk-application-prefer-dark-theme=0\n");
    std::string fonts =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
    fonts += "  <dir>" + std::string(kFontFolder) + "</dir>\n";
    fonts += "  <cachedir>" + (m_dir / "fontcache") + "</cachedir>\n";
    for (const char* alias : {"sans-serif:DejaVu Sans", "serif:DejaVu Serif", "monospace:DejaVu Sans Mono",
                              "Sans:DejaVu Sans", "Serif:DejaVu Serif", "Monospace:DejaVu Sans Mono"}) {
      const char* colon = std::strchr(alias, ':');
      fonts += "  <alias><family>" + std::string(alias, colon) + "</family><prefer><family>" + (colon + 1) +
               "</family></prefer></alias>\n";
    }
    fonts +=
        "  <match target=\"font\">\n"
        "    <edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit>\n"
        "    <edit name=\"hinting\" mode=\"assign\"><bool>true</bool></edit>\n"
        "    <edit name=\"hintstyle\" mode=\"assign\"><const>hintslight</const></edit>\n"
        "    <edit name=\"rgba\" mode=\"assign\"><const>none</const></edit>\n"
        "  </match>\n</fontconfig>\n";
    WriteFile(m_dir / "fonts.conf", fonts);
    m_env = {"DISPLAY=" + m_display,
             "XDG_CONFIG_HOME=" + (m_dir / "config"),
             "FONTCONFIG_FILE=" + (m_dir / "fonts.conf"),
             "GTK_THEME=Adwaita",
             "GDK_SCALE=1",
             "GDK_DPI_SCALE=1",
             "GDK_BACKEND=x11",
             "LC_ALL=C.UTF-8",
             "LANGUAGE=",
             "NO_AT_BRIDGE=1"};
  }

  TempDir m_dir;
  tw::ChildProcess m_x;
  int m_fontPoints = kFontPoints;
  std::string m_display;
  std::vector<std::string> m_env;
};

class X11Session {
 public:
  enum class TrayHost { None, Trayer };
  static constexpr const char* kTrayer = "/usr/bin/trayer";
  static constexpr const char* kXdotool = "/usr/bin/xdotool";
  static constexpr const char* kXwd = "/usr/bin/xwd";
  // Window properties (x11-utils), for the size hints.
  static constexpr const char* kXprop = "/usr/bin/xprop";

  // Xvfb, xwd and xdotool, and the fonts of the look.
  static bool Available() {
    return XDisplay::Available() && std::filesystem::exists(kXwd) && std::filesystem::exists(kXdotool);
  }

  X11Session() = default;
  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;
  // Ends the programs it started, last first, then the tray host; the
  // display goes with its member.
  ~X11Session() {
    for (auto p = m_programs.rbegin(); p != m_programs.rend(); ++p) End(**p);
    End(m_tray);
  }

  // Starts the display (its desktop font at fontPoints) and, when asked
  // for and installed, trayer at the screen's top-right corner; false when
  // the display cannot start.
  bool Start(TrayHost host = TrayHost::Trayer, int fontPoints = XDisplay::kFontPoints) {
    if (!m_x.Start(fontPoints)) return false;
    for (const char* d : {"data", "run", "common", "global", "tmp"}) std::filesystem::create_directory(dir / d);
    env = m_x.env();
    // GTK keeps memory until the process ends; leak reports would only be its.
    // A program ended by the session (not closed) leaves its temporary
    // folders in the scratch folder, which goes with the session.
    env.insert(env.end(), {"ASAN_OPTIONS=detect_leaks=0", "TMPDIR=" + (dir / "tmp"), "XDG_DATA_HOME=" + (dir / "data"),
                           "XDG_RUNTIME_DIR=" + (dir / "run"), "HOLLOWMERE_COMMON_ROOT=" + (dir / "common"),
                           "HOLLOWMERE_GLOBAL_ROOT=" + (dir / "global")});
    if (host == TrayHost::Trayer && std::filesystem::exists(kTrayer)) {
      m_tray.Start(kTrayer, {kTrayer, "--edge", "top", "--align", "right", "--widthtype", "request"}, env,
                   dir / "trayer.txt");
      tw::SleepMs(500);
    }
    return true;
  }

  const std::string& display() const { return m_x.display(); }
  std::string UserConfig() const { return dir / "data/Tarnwick Ltd/config"; }
  std::string DataRoot() const { return dir / "data/Tarnwick Ltd/Hollowmere Pro"; }
  std::string Log() { return ReadFolderFiles(DataRoot() + "/log"); }

  // Starts a program (an absolute path, or the name of one in the build's
  // bin folder) with its arguments on the display, in the session's
  // environment with extraEnv added; its output goes to "<name>.txt" in
  // the scratch folder. The session ends it, when still running, at its
  // end. Null when it did not start.
  tw::ChildProcess* StartProgram(const std::string& program, const std::vector<std::string>& args = {},
                                 const std::vector<std::string>& extraEnv = {}) {
    const std::string path = program.empty() || program[0] == '/' ? program : BinPath(program);
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> e = env;
    e.insert(e.end(), extraEnv.begin(), extraEnv.end());
    auto p = std::make_unique<tw::ChildProcess>();
    const std::string name = std::filesystem::path(path).filename().string();
    if (!p->Start(path, argv, e, dir / (name + "-" + std::to_string(m_programs.size()) + ".txt"))) return nullptr;
    m_programs.push_back(std::move(p));
    return m_programs.back().get();
  }

  // hmpro with the tray, waited for until it says its icon is shown (or
  // that there is no tray) and the icon is drawn in the tray's corner. Only
  // a line this start wrote counts: the log keeps those of an hmpro started
  // before in the same session.
  bool StartHmpro(const std::vector<std::string>& extraEnv = {}) {
    auto trayLines = [&](const char* text) {
      const std::string log = Log();
      int n = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
      return n;
    };
    const int shownBefore = trayLines("Tray icon shown"), noTrayBefore = trayLines("No system tray");
    m_hmpro = StartProgram("hmpro", {}, extraEnv);
    if (!m_hmpro) return false;
    WaitFor([&] { return trayLines("Tray icon shown") > shownBefore || trayLines("No system tray") > noTrayBefore; },
            10000);
    if (trayLines("Tray icon shown") > shownBefore) WaitTrayIconDrawn();
    return true;
  }
  // Until the tray icon is drawn in trayer's corner: the icon's picture
  // has several colours, the empty corner one or two.
  bool WaitTrayIconDrawn(int ms = 8000) {
    Screenshot shot;
    return ShotWhen(shot, [](const Screenshot& s) { return s.Colours(kTrayIconArea).size() >= 3; }, ms) &&
           shot.Colours(kTrayIconArea).size() >= 3;
  }
  // The hmpro StartHmpro started.
  tw::ChildProcess& hmpro() { return *m_hmpro; }

  // Runs a tool to its end (10 s at most) on the display; its exit status.
  int Tool(const std::string& tool, std::vector<std::string> args) {
    args.insert(args.begin(), tool);
    tw::ChildProcess p;
    if (!p.Start(tool, args, env, dir / "tool.txt")) return -1;
    return p.Wait(10000);
  }
  // What a tool run on the display prints.
  std::string Output(const std::string& tool, std::vector<std::string> args) {
    std::string out = dir / "tool-out.txt";
    args.insert(args.begin(), tool);
    tw::ChildProcess p;
    if (!p.Start(tool, args, env, out)) return {};
    p.Wait(10000);
    return ReadFile(out);
  }
  int Xdotool(std::vector<std::string> args) { return Tool(kXdotool, std::move(args)); }
  // The whole screen, or with a window id the picture of that window (a
  // dialog over another window is read from its own: without a window
  // manager the screen's copy of it may be stale). HM_KEEP_SHOTS names a
  // folder that keeps a copy of each.
  bool Shot(Screenshot& s, const std::string& windowId = {}) {
    std::vector<std::string> args = windowId.empty() ? std::vector<std::string>{"-root"}
                                                     : std::vector<std::string>{"-id", windowId};
    args.insert(args.end(), {"-silent", "-out", dir / "shot.xwd"});
    if (Tool(kXwd, args) != 0) return false;
    if (const char* keep = std::getenv("HM_KEEP_SHOTS"))
      std::filesystem::copy_file(dir / "shot.xwd", std::string(keep) + "/shot" + std::to_string(++m_shots) + ".xwd",
                                 std::filesystem::copy_options::overwrite_existing);
    return s.Load(ReadFile(dir / "shot.xwd"));
  }
  // Screenshots until one shows what ready looks for, or ms have passed:
  // a page drawn after a click takes its time on a busy machine. False
  // only when no screenshot could be taken; the test then checks s.
  bool ShotWhen(Screenshot& s, const std::function<bool(const Screenshot&)>& ready, int ms = 8000) {
    bool taken = false;
    WaitFor([&] { return (taken = Shot(s)) && ready(s); }, ms);
    return taken;
  }
  // Screenshots (of a window, or with no id the screen) until two in a
  // row are the same: what was drawn has settled (a page laid out, a
  // dialog painted). False when it still changed after ms.
  bool WaitSettled(const std::string& windowId = {}, int ms = 8000) {
    Screenshot last, now;
    return WaitFor([&] {
      if (!Shot(now, windowId)) return false;
      const bool same = !last.pixels.empty() && now.width == last.width && now.height == last.height &&
                        now.pixels == last.pixels;
      last = std::move(now);
      now = Screenshot();
      return same;
    }, ms);
  }
  // The ids of the windows whose name matches, one a line; only the shown
  // ones unless all is set.
  std::string Search(const std::string& pattern, bool all = false) {
    std::vector<std::string> args = {"search"};
    if (!all) args.push_back("--onlyvisible");
    args.insert(args.end(), {"--name", pattern});
    return Output(kXdotool, args);
  }
  // The first shown window whose name matches the pattern.
  bool Find(const std::string& pattern, FoundWindow& w) {
    std::string ids = Search(pattern);
    if (ids.empty()) return false;
    w.id = ids.substr(0, ids.find('\n'));
    std::string geo = Output(kXdotool, {"getwindowgeometry", "--shell", w.id});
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
  // The waits are long: a program of the sanitizer build starting beside
  // seven other tests can take many seconds to map its first window; a
  // wait ends as soon as what it waits for is there.
  bool WaitFind(const std::string& pattern, FoundWindow& w, int ms = 30000) {
    return WaitFor([&] { return Find(pattern, w); }, ms);
  }
  // The size hints of a window.
  SizeHints Hints(const std::string& windowId) {
    const std::string text = Output(kXprop, {"-id", windowId, "WM_NORMAL_HINTS"});
    SizeHints h;
    auto read = [&](const char* label, int& width, int& height) {
      size_t at = text.find(label);
      if (at != std::string::npos) std::sscanf(text.c_str() + at + std::strlen(label), " %d by %d", &width, &height);
    };
    read("minimum size:", h.minWidth, h.minHeight);
    read("maximum size:", h.maxWidth, h.maxHeight);
    return h;
  }
  // Until no shown window's name matches the pattern.
  bool WaitGone(const std::string& pattern, int ms = 8000) {
    return WaitFor([&] {
      FoundWindow w;
      return !Find(pattern, w);
    }, ms);
  }
  // Asks cond every 200 ms for up to ms of wall-clock time (each question
  // starts a process).
  static bool WaitFor(const std::function<bool()>& cond, int ms = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (cond()) return true;
      tw::SleepMs(200);
    }
    return cond();
  }
  // A click, and 400 ms for the program to take it; xdotool's status.
  int Click(int x, int y, int button = 1) {
    int rc = Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
    tw::SleepMs(400);
    return rc;
  }
  // A click on the tray icon: trayer in the top-right corner.
  int ClickTrayIcon(int button = 1) { return Click(792, 8, button); }
  // Where trayer shows the icon.
  static constexpr Rect kTrayIconArea{770, 0, 800, 20};
  // Where the tray menu drops down, left of and below the icon.
  static constexpr Rect kTrayMenuArea{620, 20, 780, 150};
  // The tray menu opened by a right click on the icon, waited for until it
  // is drawn (much of the area under the icon changes); false when it does
  // not show within ms.
  bool OpenTrayMenu(int ms = 4000) {
    Screenshot before, after;
    if (!Shot(before)) return false;
    ClickTrayIcon(3);
    const int area = Screenshot::Samples(kTrayMenuArea, 2);
    return ShotWhen(after, [&](const Screenshot& shot) { return shot.CountChanged(before, kTrayMenuArea, 2) > area / 2; },
                    ms) &&
           after.CountChanged(before, kTrayMenuArea, 2) > area / 2;
  }
  // Chooses the tray menu's item upKeys from its bottom ("Stop" is 1,
  // "About" 2), or with key "Down" presses from its top, until done says
  // it took effect: under load a menu may not take the keys at once, so
  // it is opened again, up to four times.
  bool ChooseFromTrayMenu(int upKeys, const std::function<bool()>& done, int ms = 3000) {
    return ChooseFromTrayMenu("Up", upKeys, done, ms);
  }
  bool ChooseFromTrayMenu(const std::string& key, int presses, const std::function<bool()>& done, int ms = 3000) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (OpenTrayMenu()) {
        for (int i = 0; i < presses; ++i) Xdotool({"key", key});
        Xdotool({"key", "Return"});
        if (WaitFor(done, ms)) return true;
      }
      Xdotool({"key", "Escape"});  // a menu still open
    }
    return false;
  }

  TempDir dir;
  std::vector<std::string> env;

 private:
  static void End(tw::ChildProcess& p) {
    if (p.running()) {
      p.Signal(SIGTERM);
      p.Wait(5000);
    }
  }

  XDisplay m_x;
  tw::ChildProcess m_tray;
  std::vector<std::unique_ptr<tw::ChildProcess>> m_programs;
  tw::ChildProcess* m_hmpro = nullptr;
  int m_shots = 0;
};

}  // namespace hmtest
