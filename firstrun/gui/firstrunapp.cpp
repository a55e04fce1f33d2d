// FirstRunApp: firstrun's start-up. It reads its switches, sets up the
// user's data (markers, settings file, rules folder), runs the wizard,
// ends as a completed or cancelled run ends, and stays only while the
// help window it opened at the end is shown.
#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/msgdlg.h>

#include "appvalues.h"
#include "firstrunend.h"
#include "firstrunswitches.h"
#include "firstrunwizard.h"
#include "helpservice.h"
#include "hmprocontrol.h"
#include "htmlhelpviewer.h"
#include "platform/paths.h"
#include "usersetup.h"
#include "wizardsession.h"

namespace {

// Set when the start-up itself ends the program.
int g_exitCode = -1;

// The end's actions: help through the program's help, hmpro from the
// program folder.
class AppActions : public FirstRunActions {
 public:
  void ShowHelp(int topic) override {
    if (tw::AppHelp* help = tw::AppHelp::Current()) help->ContextHelp(topic);
    m_helpShown = true;
  }
  void StartHmpro() override { ::StartHmpro(ProgramFolder); }
  void Tell(const std::string& text) override {
    wxMessageBox(wxString::FromUTF8(text), _("Hollowmere Pro Configuration Wizard"), wxOK | wxICON_WARNING);
  }
  bool helpShown() const { return m_helpShown; }

 private:
  bool m_helpShown = false;
};

class FirstRunApp : public wxApp {
 public:
  bool OnInit() override {
    std::setlocale(LC_NUMERIC, "C");
    wxInitAllImageHandlers();  // the wizard's picture is a PNG file
    std::string programFolder = tw::ProgramFolder();
    ProgramFolder = programFolder;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(argv[i].utf8_string());
    FirstRunSwitches switches = ParseFirstRunSwitches(args);

    tw::SetHelpBehaviour(tw::HelpBehaviour::Popup);
    // The help window stays beside the wizard and follows its pages.
    m_viewer = std::make_unique<tw::HtmlHelpViewer>(programFolder + "/help/firstrun.hhp",
                                                    tw::HtmlHelpViewer::Window::AlwaysFrame);
    m_help = std::make_unique<tw::AppHelp>(*m_viewer, m_popups);
    tw::AppHelp::SetCurrent(m_help.get());

    WizardPage end = WizardPage::None;
    WizardSession session;
    if (!switches.noConfig) {
      UserSetup setup = PrepareUserSetup(programFolder);
      if (!setup.problems.empty()) {
        wxString text;
        for (const std::string& p : setup.problems) text += wxString::FromUTF8(p) + "\n";
        wxMessageBox(text, _("Hollowmere Pro Configuration Wizard"), wxOK | wxICON_WARNING);
      }
      session.Load();
      auto* wizard = new FirstRunWizard(session, setup.dataRoot);
      end = wizard->Run();
      wizard->Destroy();
    }
    AppActions actions;
    EndFirstRun(switches, !switches.noConfig, end, session.restart, actions);
    RemoveConfigShortcut(switches.shortcutFolder);
    if (actions.helpShown()) return true;  // until its help window is closed
    m_viewer->Quit();
    g_exitCode = 0;
    return false;
  }

  int OnExit() override {
    tw::AppHelp::SetCurrent(nullptr);
    return 0;
  }

 private:
  std::unique_ptr<tw::HtmlHelpViewer> m_viewer;
  tw::PopupTopics m_popups;
  std::unique_ptr<tw::AppHelp> m_help;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(FirstRunApp);

int main(int argc, char** argv) {
  int rc = wxEntry(argc, argv);
  return g_exitCode >= 0 ? g_exitCode : rc;
}
