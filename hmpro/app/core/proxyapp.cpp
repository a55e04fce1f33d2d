// ProxyApp: the command-line switches, start-up and shut-down of hmpro, the
// tray timer's duties, and the headless loop run by -headless.
#include "proxyapp.h"

#include <csignal>
#include <iostream>
#include <ostream>

#include "appvalues.h"
#include "archive.h"
#include "engineprocess.h"
#include "eventlog.h"
#include "filterconfig.h"
#include "helpservice.h"
#include "hive.h"
#include "leftovers.h"
#include "proxywiring.h"
#include "platform/fsops.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/textfmt.h"
#include "registry.h"
#include "scannerprocess.h"
#include "settingsseed.h"
#include "statusnotices.h"
#include "statesweep.h"
#include "textcase.h"
#include "twsystem.h"
#include "utilities.h"
#include "workerthread.h"

ProxyApp::ProxyApp() = default;
ProxyApp::~ProxyApp() = default;

bool ProxyApp::HandleSwitches(const std::vector<std::string>& args, int& exitCode, std::ostream& out) {
  for (const auto& a : args) {
    if (!tw::EqualsNoCase(a, "-stop")) continue;
    if (tw::NamedEvent::SetExisting(StopEventName()))
      out << "Stop request issued to Hollowmere Pro\n";
    else
      out << "Hollowmere Pro not running\n";
    exitCode = 0;
    return true;
  }
  bool headless = false;
  for (const auto& a : args) headless = headless || tw::EqualsNoCase(a, "-headless");
  for (const auto& a : args) {
    if (!tw::StartsWithNoCase(a, "-delay:")) continue;
    int seconds = atoi(a.c_str() + 7);
    if (seconds > 0) tw::SleepMs(seconds * 1000);
    std::string self = tw::ProgramFolder() + "/hmpro";
    std::vector<std::string> argv = {self};
    // Without a display the restarted copy must run without windows too.
    if (headless) argv.push_back("-headless");
    tw::ChildProcess child;
    exitCode = child.Start(self, argv) ? 0 : 1;
    child.Detach();
    return true;
  }
  return false;
}

ProxyApp::StartupResult ProxyApp::Startup() {
  // Settings that cannot be saved are told to the user once.
  Hive::SetUnsavedHandler(PostSettingsNotSaved);
  ProgramFolder = tw::ProgramFolder();
  ApplyMarkerFiles();
  bool shared = ReadSharedMode(m_showHelpId);
  ChooseDataRoot(shared);

  // A new user's settings start from the program's default.dat, and so do
  // those of a user whose settings file is damaged (it is set aside).
  SeedUserSettings(ProgramFolder, DataRoot);

  int logging = 0;
  {
    CRegistry key;
    if (key.OpenKey(SettingsCollection, "hmpro", "/", false)) {
      if (!key.QueryValue("Logging", logging)) logging = 0;
      if (!key.QueryValue("ChunkLogging", ChunkLogging)) ChunkLogging = false;
      key.CloseKey();
    }
  }
  CEventLog::SetLogging(LogMaskForSetting(static_cast<unsigned long>(logging)));
  CEventLog::Initialize((DataRoot + "/log").c_str(), "hmpro", "hm");
  SecureDataRoots();
  // Settings files found damaged before the log was open.
  for (const std::string& line : Hive::TakeUnloggedLines()) {
    CEventLog().LogText(LOG_ERROR, line.c_str());
    std::cerr << "hmpro: " << line << "\n";
  }

  bool existed = false;
  if (!m_singleInstance.Create(SingleInstanceEventName(), false, existed)) {
    // Without it a second copy could not be told apart from this one.
    std::string folder = tw::NamedEvent::RuntimeFolder();
    CEventLog().LogEvent(LOG_ERROR, "Unable to create the single-instance event (runtime folder '%s')",
                         folder.empty() ? "missing or not private" : folder.c_str());
    std::cerr << "hmpro: cannot create the single-instance event: the runtime folder "
                 "($XDG_RUNTIME_DIR/hollowmere, else /tmp/hollowmere-<uid>) must be a folder of yours "
                 "with mode 0700\n";
    return StartupResult::Failed;
  }
  if (existed) {
    tw::NamedEvent::SetExisting(SingleInstanceEventName());
    return StartupResult::AlreadyRunning;
  }

  std::string userFile = DataRoot + "/hmpro_usr.dat";
  std::string programFile = ProgramFolder + "/hmpro_usr.dat";
  if (!TWFile::exists(userFile.c_str()) && TWFile::exists(programFile.c_str()))
    TWFile::copy(programFile.c_str(), userFile.c_str());

  m_version = HM_VERSION;
  {
    CRegistry key;
    if (key.CreateKey(regSystem, "hmpro", "/", true)) {
      std::string stored;
      key.QueryValue("Version", stored);
      if (stored != m_version) key.SetValue("Version", m_version.c_str());
      key.CloseKey();
    }
  }
  CEventLog().LogEvent(LOG_INFO, "Hollowmere Pro version %s initializing", m_version.c_str());

  StartFilterEngine();
  m_enginePreload.Start();
  PrepareDataFolder();

  // The state folder holds spool copies of mail and the session logs: a
  // new one is the user's alone.
  tw::MakeFolders(DataRoot + "/state", 0700);
  for (const char* sub : {"pending", "archive"}) TWDir::mkdir((DataRoot + "/" + sub).c_str());
  // A message an archive viewer was writing into the queue when it was
  // killed was never whole: it goes.
  RemovePartLeftovers(DataRoot + "/pending");
  for (int n = 1; n <= 5; ++n)
    TWDir::mkdir(tw::StrFormatC("%s/archive/rating%d", DataRoot.c_str(), n).c_str());
  // No session is alive yet: what dead ones left behind is swept, and
  // their archive copies dropped (the server keeps those messages).
  SweepStateFolder();
  DropArchiveLeftovers();

  CWorkerThread::Initialise();
  m_exitEvent.Create(ExitEventName(), true, existed);
  ExitEvent = &m_exitEvent;
  m_started = true;
  return StartupResult::Started;
}

void ProxyApp::Shutdown() {
  if (!m_started) return;
  m_started = false;
  m_exitEvent.Set();
  // A command-line scanner under way ends now: the session waiting for
  // it can end too.
  EndScannerProcesses();
  CWorkerThread::TerminateAllThreads();
  m_enginePreload.Wait();
  // The scanner processes end with the collections they served.
  EngineProcess::StopAll();
  StopFilterEngine();
  ReleaseFilterConfiguration();
  ExitEvent = nullptr;
  m_exitEvent.Close();
  CEventLog().LogEvent(LOG_INFO, "Hollowmere Pro stopped");
  m_singleInstance.Close();
}

bool ProxyApp::IsConfigureRequested() { return m_singleInstance.Poll(); }

bool ProxyApp::IsExitSignalled() { return m_exitEvent.Poll(); }

void ProxyApp::RequestConfigure() {
  m_singleInstance.Set();
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->ContextHelp(kConfigureHelpTopic);
}

bool TrayTimer::Init() {
  bool existed = false;
  return m_stopEvent.Create(StopEventName(), false, existed) && !existed;
}

TrayTimer::Result TrayTimer::Tick(bool busy) {
  if (m_stopRequested || m_stopEvent.Poll()) return Stop;
  if (!busy && m_app.IsExitSignalled()) return Stop;
  if (m_app.IsConfigureRequested() && !busy) return Configure;
  if (!m_listenerStarted && !busy) {
    CreateAcceptor();
    m_listenerStarted = true;
  }
  return Continue;
}

namespace {

TrayTimer* g_headlessTimer = nullptr;

void OnStopSignal(int) {
  if (g_headlessTimer) g_headlessTimer->RequestStop();
}

}  // namespace

int RunHeadless() {
  ProxyApp app;
  switch (app.Startup()) {
    case ProxyApp::StartupResult::Started: break;
    case ProxyApp::StartupResult::AlreadyRunning: return 0;
    case ProxyApp::StartupResult::Failed: return 1;
  }
  TrayTimer timer(app);
  if (!timer.Init()) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to create the stop event");
    app.Shutdown();
    return 1;
  }
  g_headlessTimer = &timer;
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  for (;;) {
    TrayTimer::Result r = timer.Tick(false);
    if (r == TrayTimer::Stop) break;
    if (r == TrayTimer::Configure)
      CEventLog().LogEvent(LOG_INFO, "Configuration requested; there is no display to show it on");
    tw::SleepMs(300);
  }
  g_headlessTimer = nullptr;
  app.Shutdown();
  return 0;
}
