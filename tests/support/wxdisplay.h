// A private Xvfb display with wxWidgets started on it, for test programs
// that make windows and draw in this process (one per test program).
#pragma once

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/init.h>

#include "platform/fsops.h"
#include "platform/process.h"
#include "testsupport.h"

namespace hmtest {

class WxDisplay {
 public:
  // Starts Xvfb on a display number of its own (offset keeps test programs
  // that run at once apart) and wx on it; ready() says whether both came up.
  WxDisplay(const char* programName, int offset) {
    namespace fs = std::filesystem;
    if (!fs::exists("/usr/bin/Xvfb")) return;
    const std::string display = ":" + std::to_string(300 + (getpid() + offset) % 600);
    const std::string xvfb = "/usr/bin/Xvfb";
    if (!m_x.Start(xvfb, {xvfb, display, "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {}, m_dir / "xvfb.txt"))
      return;
    setenv("DISPLAY", display.c_str(), 1);
    for (int i = 0; i < 50 && !fs::exists("/tmp/.X11-unix/X" + display.substr(1)); ++i) tw::SleepMs(100);
    m_name = programName;
    int argc = 1;
    char* argv[] = {m_name.data(), nullptr};
    m_ready = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
  }
  ~WxDisplay() {
    if (m_ready) wxEntryCleanup();
    if (m_x.running()) {
      m_x.Signal(SIGTERM);
      m_x.Wait(5000);
    }
  }
  WxDisplay(const WxDisplay&) = delete;
  WxDisplay& operator=(const WxDisplay&) = delete;

  bool ready() const { return m_ready; }

 private:
  TempDir m_dir;
  tw::ChildProcess m_x;
  std::string m_name;
  bool m_ready = false;
};

}  // namespace hmtest
