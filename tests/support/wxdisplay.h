// A private X display with wxWidgets started on it, for test programs
// that make windows and draw in this process (one per test program): the
// window tests' display (x11session.h), its look set in this process's
// environment before wx starts.
#pragma once

#include <cstdlib>
#include <string>

#include <wx/app.h>
#include <wx/init.h>

#include "x11session.h"

namespace hmtest {

class WxDisplay {
 public:
  // Starts the display (its desktop font at fontPoints) and wx on it;
  // ready() says whether both came up.
  explicit WxDisplay(const char* programName, int fontPoints = XDisplay::kFontPoints) {
    if (!m_x.Start(fontPoints)) return;
    for (const std::string& entry : m_x.env()) {
      const size_t eq = entry.find('=');
      setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }
    m_name = programName;
    int argc = 1;
    char* argv[] = {m_name.data(), nullptr};
    m_ready = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
  }
  ~WxDisplay() {
    if (m_ready) wxEntryCleanup();
  }
  WxDisplay(const WxDisplay&) = delete;
  WxDisplay& operator=(const WxDisplay&) = delete;

  bool ready() const { return m_ready; }

 private:
  XDisplay m_x;
  std::string m_name;
  bool m_ready = false;
};

}  // namespace hmtest
