// The windowed run of hmpro: the start-up, the tray window until it ends,
// the shut-down.
#include <cstdlib>
#include <wx/app.h>
#include <wx/init.h>

#include "proxyapp.h"
#include "statusnotices.h"
#include "traydialog.h"

namespace {

bool g_endedQuietly = false;

class HmproApp : public wxApp {
 public:
  bool OnInit() override {
    if (!m_app.Startup()) {
      g_endedQuietly = true;  // a running copy was asked to open its configuration
      return false;
    }
    m_started = true;
    auto* tray = new TrayDialog(m_app);  // a top-level window: wx deletes it
    if (!tray->Init()) {
      tray->Destroy();
      return false;
    }
    SetTopWindow(tray);
    SetExitOnFrameDelete(true);
    // Diagnostic aid: shows the status pop-up with a text at start.
    if (const char* text = getenv("HMPRO_SHOW_STATUS")) {
      std::string copy = text;
      ShowStatusPopup();
      CallAfter([this, copy] { CallAfter([copy] { SetStatusPopupText(NewStatusText(copy.c_str())); }); });
    }
    return true;
  }
  int OnExit() override {
    if (m_started) m_app.Shutdown();
    return 0;
  }

 private:
  ProxyApp m_app;
  bool m_started = false;
};

}  // namespace

int RunWithTray(int argc, char** argv) {
  wxApp::SetInstance(new HmproApp);
  int rc = wxEntry(argc, argv);
  return g_endedQuietly ? 0 : rc;
}
