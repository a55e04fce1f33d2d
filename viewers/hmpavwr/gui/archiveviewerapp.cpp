// ArchiveViewerApp: the archive viewer's start-up: the locale, the marker
// files and the settings collection, the data root of the running proxy,
// the help book, and the main window on the areas of the settings.
#include <clocale>
#include <memory>
#include <string>
#include <wx/app.h>

#include "appvalues.h"
#include "areatree.h"
#include "helpservice.h"
#include "htmlhelpviewer.h"
#include "mainframe.h"
#include "platform/namedevent.h"
#include "platform/paths.h"

namespace {

// The viewer's event: made while it runs (nothing waits on it; any number
// of viewers may run).
constexpr const char* kViewerEvent = "MsgViewer-{5E2B7C41-9D03-4F6A-B1C8-3A7D90E2F614}";

class ArchiveViewerApp : public wxApp {
 public:
  bool OnInit() override {
    // Dates in the user's format; numbers stay in the C form.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    bool existed = false;
    m_event.Create(kViewerEvent, false, existed);
    ProgramFolder = tw::ProgramFolder();
    ApplyMarkerFiles();
    bool showHelpId = false;
    const bool shared = ReadSharedMode(showHelpId);
    // The data root the proxy works in, and the viewer's collection.
    ChooseDataRoot(shared);

    tw::SetHelpBehaviour(tw::HelpBehaviour::Forwarding);
    m_viewer = std::make_unique<tw::HtmlHelpViewer>(ProgramFolder + "/help/hmpavwr.hhp");
    m_help = std::make_unique<tw::AppHelp>(*m_viewer, m_popups);
    m_help->SetShowHelpId(showHelpId);
    tw::AppHelp::SetCurrent(m_help.get());

    // What a viewer killed part-way left behind goes first.
    avwr::RemoveAreaLeftovers(*avwr::LoadAreaTree(SettingsCollection, DataRoot));
    auto* frame = new avwr::CMainFrame(SettingsCollection, DataRoot);
    SetTopWindow(frame);
    frame->Show();
    return true;
  }

  int OnExit() override {
    tw::AppHelp::SetCurrent(nullptr);
    return 0;
  }

 private:
  tw::NamedEvent m_event;
  std::unique_ptr<tw::HtmlHelpViewer> m_viewer;
  tw::PopupTopics m_popups;
  std::unique_ptr<tw::AppHelp> m_help;
};

}  // namespace

wxIMPLEMENT_APP(ArchiveViewerApp);
