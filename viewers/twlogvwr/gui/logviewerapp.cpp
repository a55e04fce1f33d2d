// LogViewerApp: the log viewer's start-up: the locale, the marker files
// and the settings collection, the help book, the single-instance event of
// its switch (a second start raises the first window and ends), and the
// main window on the product's logs; SIGTERM closes it as the user does.
#include <clocale>
#include <csignal>
#include <memory>
#include <string>
#include <wx/app.h>
#include <wx/timer.h>

#include "appvalues.h"
#include "helpservice.h"
#include "htmlhelpviewer.h"
#include "logdays.h"
#include "mainframe.h"
#include "platform/namedevent.h"
#include "platform/paths.h"
#include "viewersettings.h"
#include "viewerswitches.h"

namespace {

// Set when the start-up itself decides how the program ends.
int g_exitCode = -1;

// How often the single-instance event is looked at.
constexpr int kInstancePollMs = 50;

class LogViewerApp : public wxApp {
 public:
  bool OnInit() override {
    // Dates in the user's format; numbers stay in the C form.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    ProgramFolder = tw::ProgramFolder();
    ApplyMarkerFiles();
    const bool shared = ReadSharedMode();
    const eRegKeyType collection = ViewerCollection(shared);

    std::string commandLine;
    for (int i = 0; i < argc; ++i) commandLine += argv[i].utf8_string() + " ";
    std::string eventName = InstanceEventFor(commandLine);
    if (!eventName.empty()) {
      bool existed = false;
      if (m_event.Create(eventName, false, existed) && existed) {
        m_event.Set();  // the running copy comes to the front
        g_exitCode = 0;
        return false;
      }
    }

    tw::SetHelpBehaviour(tw::HelpBehaviour::Popup);
    m_viewer = std::make_unique<tw::HtmlHelpViewer>(ProgramFolder + "/help/twlogvwr.hhp");
    m_popups.Load(ProgramFolder + "/help/twlogvwr-popups.txt");
    m_help = std::make_unique<tw::AppHelp>(*m_viewer, m_popups);
    tw::AppHelp::SetCurrent(m_help.get());

    // SIGTERM ends the viewer as closing its window does: the settings
    // are saved and the download folder removed.
    SetSignalHandler(SIGTERM, [](int) {
      if (wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr) top->Close(true);
    });

    LogViewerSettings settings;
    settings.Load(collection);
    m_frame = new CMainFrame(settings, collection, ProductLogFolder(shared), LogSource::Product);
    SetTopWindow(m_frame);
    m_frame->ShowFirst();
    if (m_event.owner()) {
      m_poll.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (m_event.Poll() && m_frame) {
          if (m_frame->IsIconized()) m_frame->Iconize(false);
          m_frame->Show(true);
          m_frame->Raise();
          m_frame->RequestUserAttention();
        }
      });
      m_poll.Start(kInstancePollMs);
    }
    m_frame->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == m_frame) {
        m_poll.Stop();
        m_frame = nullptr;
      }
      e.Skip();
    });
    return true;
  }

  int OnExit() override {
    m_poll.Stop();
    tw::AppHelp::SetCurrent(nullptr);
    return 0;
  }

 private:
  tw::NamedEvent m_event;
  wxTimer m_poll;
  CMainFrame* m_frame = nullptr;
  std::unique_ptr<tw::HtmlHelpViewer> m_viewer;
  tw::PopupTopics m_popups;
  std::unique_ptr<tw::AppHelp> m_help;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(LogViewerApp);

int main(int argc, char** argv) {
  int rc = wxEntry(argc, argv);
  return g_exitCode >= 0 ? g_exitCode : rc;
}
