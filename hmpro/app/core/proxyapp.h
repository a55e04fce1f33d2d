// ProxyApp: the start-up and shut-down of hmpro, and the duties of the
// tray window's 300 ms timer, shared by the tray window and the headless
// loop.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "enginepreload.h"
#include "platform/namedevent.h"

class ProxyApp {
 public:
  ProxyApp();
  ~ProxyApp();
  ProxyApp(const ProxyApp&) = delete;
  ProxyApp& operator=(const ProxyApp&) = delete;

  // "-stop" and "-delay:N" (real arguments, any case; "-stop" first).
  // True when one was handled and the program ends with exitCode.
  static bool HandleSwitches(const std::vector<std::string>& args, int& exitCode, std::ostream& out);

  enum class StartupResult {
    Started,
    AlreadyRunning,  // the running copy was asked to open its configuration
    Failed,          // the single-instance event could not be made (logged)
  };
  // The start-up up to the tray window.
  StartupResult Startup();
  // The shut-down after the tray window has ended.
  void Shutdown();

  // Zero-wait polls of the single-instance event (clears it) and of the
  // process exit event.
  bool IsConfigureRequested();
  bool IsExitSignalled();
  // Asks the running program (this one) to open its configuration, and
  // opens help topic 200 beside it (when the program has help).
  void RequestConfigure();
  static constexpr int kConfigureHelpTopic = 200;

  const std::string& version() const { return m_version; }
  bool showHelpId() const { return m_showHelpId; }

 private:
  tw::NamedEvent m_singleInstance;
  tw::NamedEvent m_exitEvent;
  bool m_showHelpId = false;
  bool m_started = false;
  std::string m_version;
  // The virus engine, loaded while the program starts.
  EnginePreload m_enginePreload;
};

// The tray timer's duties, one tick every 300 ms.
class TrayTimer {
 public:
  enum Result { Continue, Stop, Configure };

  explicit TrayTimer(ProxyApp& app) : m_app(app) {}
  // Makes the stop event. False when it cannot be made.
  bool Init();
  // One tick. busy: a configuration sheet is open. Stop: end the program;
  // Configure: open the configuration sheet (the listener then starts on
  // the first tick after it has closed).
  Result Tick(bool busy);
  // Ends the program on the next tick (the headless loop's signals).
  void RequestStop() { m_stopRequested = true; }
  bool listenerStarted() const { return m_listenerStarted; }

 private:
  ProxyApp& m_app;
  tw::NamedEvent m_stopEvent;
  bool m_listenerStarted = false;
  volatile bool m_stopRequested = false;
};

// Runs the program without windows: start-up, the 300 ms loop until a stop
// (stop event, exit event, SIGTERM or SIGINT), shut-down.
int RunHeadless();
