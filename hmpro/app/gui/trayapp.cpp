// The windowed run of hmpro: the start-up, the help layer, the tray window
// until it ends, the shut-down.
#include <cstdlib>
#include <memory>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include "appvalues.h"
#include "helpservice.h"
#include "htmlhelpviewer.h"
#include "proxyapp.h"
#include "statusnotices.h"
#include "traydialog.h"

namespace {

// Set when the start-up itself decides how the program ends.
int g_exitCode = -1;

class HmproApp : public wxApp {
 public:
  bool OnInit() override {
    switch (m_app.Startup()) {
      case ProxyApp::StartupResult::Started:
        break;
      case ProxyApp::StartupResult::AlreadyRunning:
        g_exitCode = 0;  // the running copy was asked to open its configuration
        return false;
      case ProxyApp::StartupResult::Failed:
        g_exitCode = 1;
        return false;
    }
    m_started = true;
    wxInitAllImageHandlers();
    // Help: forwarding behaviour; topics are pages of help/hmpro.hhp.
    tw::SetHelpBehaviour(tw::HelpBehaviour::Forwarding);
    m_viewer = std::make_unique<tw::HtmlHelpViewer>(ProgramFolder + "/help/hmpro.hhp");
    m_popups.Load(ProgramFolder + "/help/hmpro-popups.txt");
    m_help = std::make_unique<tw::AppHelp>(*m_viewer, m_popups);
    m_help->SetShowHelpId(m_app.showHelpId());
    tw::AppHelp::SetCurrent(m_help.get());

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
    if (m_help) m_help->Quit();
    tw::AppHelp::SetCurrent(nullptr);
    if (m_started) m_app.Shutdown();
    return 0;
  }

 private:
  ProxyApp m_app;
  bool m_started = false;
  std::unique_ptr<tw::HtmlHelpViewer> m_viewer;
  tw::PopupTopics m_popups;
  std::unique_ptr<tw::AppHelp> m_help;
};

}  // namespace

int RunWithTray(int argc, char** argv) {
  // Lists show their scroll bars whole, so a list with more rows than it
  // shows says so before the pointer passes over it (unless the user chose
  // otherwise).
  setenv("GTK_OVERLAY_SCROLLING", "0", 0);
  wxApp::SetInstance(new HmproApp);
  int rc = wxEntry(argc, argv);
  return g_exitCode >= 0 ? g_exitCode : rc;
}
