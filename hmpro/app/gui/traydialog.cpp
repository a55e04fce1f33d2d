// The tray icon with its menu, and TrayDialog: the 300 ms timer, the menu's
// commands, the programs it starts and the status pop-up.
#include "traydialog.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/filefn.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include "animage.h"
#include "appvalues.h"
#include "eventlog.h"
#include "filtersheet.h"
#include "helpservice.h"
#include "launchfailure.h"
#include "platform/process.h"
#include "statuspopup.h"
#include "trayicon_xpm.h"

namespace {
// The help topic of the listener's error box.
constexpr int kErrorHelpTopic = 201;
// The icon resource of the tray icon.
constexpr unsigned kTrayIconId = 128;

// The product's icon: icon resource 128 ("resources/128.png" beside the
// program) when it is there, else the one drawn into the program.
wxIcon TrayIconImage() {
  wxImage image;
  std::string file = ResourcePath(kTrayIconId, "png");
  if (wxFileExists(wxString::FromUTF8(file)) && image.LoadFile(wxString::FromUTF8(file), wxBITMAP_TYPE_PNG)) {
    if (image.GetWidth() != 16 || image.GetHeight() != 16) image.Rescale(16, 16, wxIMAGE_QUALITY_HIGH);
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    if (icon.IsOk()) return icon;
  }
  return wxIcon(kTrayIconXpm);
}
}  // namespace

wxBEGIN_EVENT_TABLE(TrayIcon, wxTaskBarIcon)
  EVT_TASKBAR_LEFT_DCLICK(TrayIcon::OnLeftDoubleClick)
  EVT_TASKBAR_LEFT_DOWN(TrayIcon::OnButtonDown)
  EVT_TASKBAR_RIGHT_DOWN(TrayIcon::OnRightButtonDown)
  EVT_MENU(wxID_ANY, TrayIcon::OnMenu)
wxEND_EVENT_TABLE()

wxMenu* TrayIcon::CreatePopupMenu() {
  if (m_owner.InnermostModal()) return nullptr;  // ShowMenuOverModal shows it
  return BuildMenu().release();        // owned and deleted by wxTaskBarIcon
}

std::unique_ptr<wxMenu> TrayIcon::BuildMenu() const {
  auto menu = std::make_unique<wxMenu>();
  menu->Append(WxCommandId(ID_CONFIGURE), "&Configure...");
  menu->Enable(WxCommandId(ID_CONFIGURE), !m_owner.busy());
  menu->Append(WxCommandId(ID_ARCHIVE_VIEWER), "Archive &Viewer...");
  menu->Append(WxCommandId(ID_LOG_VIEWER), "Log File &Viewer...");
  menu->Append(WxCommandId(ID_HELP_FINDER), "&Help");
  menu->AppendSeparator();
  menu->Append(WxCommandId(ID_ABOUT), "&About");
  menu->AppendSeparator();
  menu->Append(WxCommandId(ID_STOP), "&Stop Hollowmere Pro");
  return menu;
}

void TrayIcon::OnLeftDoubleClick(wxTaskBarIconEvent&) {
  if (!m_owner.busy()) m_owner.OnConfigure();
}

void TrayIcon::OnButtonDown(wxTaskBarIconEvent& e) {
  // While the sheet is open a click brings it to the front. Otherwise the
  // event goes on unhandled: GTK reports a click on the icon as one
  // "activate", and wx turns an unhandled left-down of it into the
  // double-click that opens the configuration.
  if (m_owner.busy())
    m_owner.RaiseSheet();
  else
    e.Skip();
}

void TrayIcon::OnRightButtonDown(wxTaskBarIconEvent& e) {
  e.Skip();  // the menu comes next
  if (!m_owner.InnermostModal()) return;
  m_owner.RaiseSheet();
  CallAfter([this] { ShowMenuOverModal(); });
}

void TrayIcon::ShowMenuOverModal() {
  wxWindow* modal = m_owner.InnermostModal();
  if (!modal) return;
  std::unique_ptr<wxMenu> menu = BuildMenu();
  // At the pointer, that is at the icon; the command runs once the menu
  // is gone, since Stop ends the window that shows it.
  const int chosen = modal->GetPopupMenuSelectionFromUser(*menu);
  if (chosen != wxID_NONE) Run(chosen);
}

void TrayIcon::OnMenu(wxCommandEvent& e) { Run(e.GetId()); }

void TrayIcon::Run(int command) {
  switch (command + 32000) {
    case ID_CONFIGURE: m_owner.OnConfigure(); break;
    case ID_ARCHIVE_VIEWER: m_owner.OnArchiveViewer(); break;
    case ID_LOG_VIEWER: m_owner.OnLogViewer(); break;
    case ID_HELP_FINDER: m_owner.OnHelpFinder(); break;
    case ID_ABOUT: m_owner.OnAbout(); break;
    case ID_STOP: m_owner.OnStop(); break;
    default: break;
  }
}

wxBEGIN_EVENT_TABLE(TrayDialog, wxFrame)
  EVT_TIMER(wxID_ANY, TrayDialog::OnTimer)
wxEND_EVENT_TABLE()

TrayDialog::TrayDialog(ProxyApp& app)
    : wxFrame(nullptr, wxID_ANY, "Hollowmere Pro"),
      m_app(app),
      m_trayTimer(app),
      m_timer(this),
      m_stopStep(this, kStopStepTimerId),
      m_icon(*this),
      m_setup(ReadSetupState()) {
  // Bound handlers run before the table's: the stop's steps never reach OnTimer.
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { StopStep(); }, kStopStepTimerId);
}

TrayDialog::~TrayDialog() {
  SetStatusSink(nullptr);
  m_timer.Stop();
  m_stopStep.Stop();
  m_icon.RemoveIcon();
}

bool TrayDialog::Init() {
  if (!m_trayTimer.Init()) return false;
  if (wxTaskBarIcon::IsAvailable() && m_icon.SetIcon(TrayIconImage(), "Hollowmere Pro"))
    CEventLog().LogEvent(LOG_INFO, "Tray icon shown");
  else
    CEventLog().LogEvent(LOG_WARNING, "No system tray is available; the tray icon is not shown");
  SetStatusSink(this);
  m_dialogs.Register();
  m_busy = false;
  switch (m_setup) {
    case SetupState::FirstRun: CallAfter([this] { OnInitialSetup(); }); break;
    case SetupState::WizardDone: m_app.RequestConfigure(); break;
    case SetupState::Configured: break;
  }
  m_timer.Start(300);
  return true;
}

void TrayDialog::OnTimer(wxTimerEvent&) {
  if (m_stopping != Stopping::No) return;
  switch (m_trayTimer.Tick(m_busy)) {
    case TrayTimer::Stop:
      m_timer.Stop();
      OnStop();
      break;
    case TrayTimer::Configure:
      // Opened after this tick, so the timer keeps ticking while it runs.
      m_busy = true;
      CallAfter([this] {
        m_busy = false;
        OnConfigure();
      });
      break;
    case TrayTimer::Continue:
      break;
  }
}

void TrayDialog::OnConfigure() {
  if (m_busy) return;
  m_busy = true;
  {
    CFilterSheet sheet("Hollowmere Pro", nullptr, 0, m_app.version());
    m_sheet = &sheet;
    int rc = sheet.Run();
    m_sheet = nullptr;
    if (rc == wxID_OK && m_setup != SetupState::Configured) {
      m_setup = SetupState::Configured;
      MarkConfigured();
    }
  }
  m_busy = false;
  if (m_stopping != Stopping::No) FinishStop();
}

void TrayDialog::RaiseSheet() {
  if (m_sheet) m_sheet->Raise();
}

wxWindow* TrayDialog::InnermostModal() const {
  // Top-level windows stand in the order they were made: the last modal
  // one runs the innermost loop.
  for (auto it = wxTopLevelWindows.rbegin(); it != wxTopLevelWindows.rend(); ++it)
    if (auto* dlg = dynamic_cast<wxDialog*>(*it); dlg && dlg->IsModal() && dlg->IsShown()) return dlg;
  return nullptr;
}

// First run: offer the configuration wizard, or the sheet by hand.
void TrayDialog::OnInitialSetup() {
  wxDialog dlg(nullptr, wxID_ANY, "Initial setup");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  for (const char* line :
       {"This is the first time Hollowmere Pro has been run. ",
        "Do you want to launch the configuration wizard to guide you through setup and the transfer of any "
        "settings from Hollowmere Free you may wish if you are upgrading?",
        "If you choose to manually configure you will not be able to transfer the settings."}) {
    auto* text = new wxStaticText(&dlg, wxID_ANY, line);
    text->Wrap(420);
    sizer->Add(text, 0, wxLEFT | wxRIGHT | wxTOP, 12);
  }
  auto* buttons = new wxStdDialogButtonSizer;
  auto* wizard = new wxButton(&dlg, wxID_OK, "Wizard");
  buttons->AddButton(wizard);
  buttons->AddButton(new wxButton(&dlg, wxID_CANCEL, "Manual"));
  buttons->Realize();
  // The recommended choice takes Return: the default, with the focus
  // (GTK gives Return to the focused button, "Manual" by its place).
  wizard->SetDefault();
  wizard->SetFocus();
  sizer->Add(buttons, 0, wxEXPAND | wxALL, 12);
  dlg.SetSizerAndFit(sizer);
  m_busy = true;
  int rc = dlg.ShowModal();
  m_busy = false;
  if (m_stopping != Stopping::No) {
    FinishStop();
    return;
  }
  if (rc == wxID_OK)
    Launch("firstrun", {});
  else
    m_app.RequestConfigure();
}

void TrayDialog::OnStop() {
  if (m_stopping != Stopping::No) return;
  m_stopping = Stopping::EndingDialogs;
  m_timer.Stop();
  // Every modal dialog ends as its Cancel would, nothing saved, the
  // innermost first and each only once the one inside it has returned (a
  // run ended from inside another one's would go on, its window hidden).
  // The caller of the sheet finishes the stop once its run has returned
  // (this window must outlive it).
  m_stopStep.Start(kStopStepMs);
  StopStep();
}

void TrayDialog::StopStep() {
  if (m_stopping != Stopping::EndingDialogs) return;
  if (m_dialogs.EndNext() == ModalUnwind::Step::Done && !m_busy) FinishStop();
}

void TrayDialog::FinishStop() {
  if (m_stopping == Stopping::Finished) return;
  m_stopping = Stopping::Finished;
  m_stopStep.Stop();
  m_icon.RemoveIcon();
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->Quit();
  if (m_popup) m_popup->Destroy();
  m_popup = nullptr;
  m_popupExists = false;
  Destroy();
}

void TrayDialog::OnAbout() {
  wxMessageBox(wxString::Format("Hollowmere Pro %s\nAnti-spam POP3 proxy\n\nCopyright Tarnwick Ltd",
                                m_app.version()),
               "About Hollowmere Pro", wxOK | wxICON_INFORMATION);
}

void TrayDialog::Launch(const std::string& program, const std::vector<std::string>& args) {
  std::string path = ProgramFolder + "/" + program;
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  tw::ChildProcess child;
  if (!child.Start(path, argv)) {
    const int err = errno;
    std::string line = path;
    for (const auto& a : args) line += " " + a;
    // A missing or broken install is told, not only logged.
    const LaunchFailure failure = PlanLaunchFailure(program, line, err);
    CEventLog().LogText(LOG_ERROR, failure.logLine.c_str());
    ShowLaunchFailure(failure.message);
    if (failure.fallback == LaunchFallback::ConfigurationSheet) m_app.RequestConfigure();
    return;
  }
  child.Detach();
}

void TrayDialog::ShowLaunchFailure(const std::string& text) {
  // Our own dialog, not the native message box: a stop request must be
  // able to end it.
  wxDialog box(nullptr, wxID_ANY, "Hollowmere Pro");
  box.SetName("LaunchFailure");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* label = new wxStaticText(&box, wxID_ANY, wxString::FromUTF8(text));
  label->Wrap(box.FromDIP(420));
  sizer->Add(label, 0, wxALL, 12);
  sizer->Add(box.CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxALL, 8);
  box.SetSizerAndFit(sizer);
  box.Raise();
  box.ShowModal();
}

void TrayDialog::OnArchiveViewer() { Launch("hmpavwr", {}); }
void TrayDialog::OnLogViewer() { Launch("twlogvwr", {"-hmpr"}); }
void TrayDialog::OnHelpFinder() {
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->Contents();
}

void TrayDialog::Show() { CallAfter([this] { ShowPopup(); }); }
void TrayDialog::Hide() { CallAfter([this] { HidePopup(); }); }

bool TrayDialog::DeliverText(char* block) {
  if (!m_popupExists) return false;
  CallAfter([this, block] {
    if (m_popup) m_popup->SetStatusText(wxString::FromUTF8(block));
    FreeStatusText(block);
  });
  return true;
}

void TrayDialog::ListenerFailed() {
  CallAfter([] {
    // Our own dialog, not the native message box: a stop request must be
    // able to end it.
    wxDialog box(nullptr, wxID_ANY, "Hollowmere Error");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(&box, 1001, "* " + wxString::FromUTF8(GetListenerErrorText())), 0, wxALL, 12);
    sizer->Add(box.CreateStdDialogButtonSizer(wxOK | wxHELP), 0, wxEXPAND | wxALL, 8);
    box.Bind(wxEVT_BUTTON, [](wxCommandEvent&) {
      if (tw::AppHelp* help = tw::AppHelp::Current()) help->ContextHelp(kErrorHelpTopic);
    }, wxID_HELP);
    box.SetSizerAndFit(sizer);
    box.Raise();
    box.ShowModal();
  });
}

void TrayDialog::Notice(const std::string& text) {
  CallAfter([this, text] {
    // Beside whatever runs, never in its way: a window of the tray's own
    // that OK closes, and that goes with the tray.
    auto* box = new wxDialog(this, wxID_ANY, "Hollowmere Warning");
    box->SetName("SettingsNotice");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* label = new wxStaticText(box, wxID_ANY, wxString::FromUTF8(text));
    label->Wrap(box->FromDIP(420));
    sizer->Add(label, 0, wxALL, 12);
    sizer->Add(box->CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxALL, 8);
    box->Bind(wxEVT_BUTTON, [box](wxCommandEvent&) { box->Destroy(); }, wxID_OK);
    box->SetSizerAndFit(sizer);
    box->Show();
    box->Raise();
  });
}

void TrayDialog::ShowPopup() {
  if (m_popupCount == 0 && !m_popup) {
    m_popup = new StatusPopup(this);  // a child window: the frame deletes it
    m_popup->ShowWithoutActivating();
    m_popupExists = true;
  }
  ++m_popupCount;
}

void TrayDialog::HidePopup() {
  if (m_popup && m_popupCount == 1) {
    m_popup->Destroy();
    m_popup = nullptr;
    m_popupExists = false;
  }
  if (m_popupCount > 0) --m_popupCount;
}
