// The main window of hmpro: a hidden frame that owns the tray icon and its
// menu, the 300 ms timer and the status pop-up.
#pragma once

#include <atomic>
#include <memory>
#include <wx/frame.h>
#include <wx/taskbar.h>
#include <wx/timer.h>

#include "modaldialogs.h"
#include "proxyapp.h"
#include "setupstate.h"
#include "statusnotices.h"

class CFilterSheet;
class StatusPopup;
class TrayDialog;

// The menu's command numbers; wx takes identifiers below 0x7fff, so the
// menu items carry them through WxCommandId.
enum TrayCommand {
  ID_CONFIGURE = 32771,
  ID_HELP_FINDER = 32772,
  ID_STOP = 32773,
  ID_ABOUT = 32775,
  ID_ARCHIVE_VIEWER = 32776,
  ID_ERROR_BOX = 32777,
  ID_LOG_VIEWER = 32778,
};
inline int WxCommandId(TrayCommand c) { return static_cast<int>(c) - 32000; }

class TrayIcon : public wxTaskBarIcon {
 public:
  explicit TrayIcon(TrayDialog& owner) : m_owner(owner) {}

 protected:
  // The menu, when no modal window runs (wx shows it and sends its
  // commands to OnMenu).
  wxMenu* CreatePopupMenu() override;

 private:
  std::unique_ptr<wxMenu> BuildMenu() const;
  // While a modal window runs, the menu is shown over it: wx would hand
  // the commands of its own menu to a window the modal loop blocks, and
  // they would be lost.
  void ShowMenuOverModal();
  void Run(int command);
  void OnLeftDoubleClick(wxTaskBarIconEvent&);
  void OnButtonDown(wxTaskBarIconEvent&);
  void OnRightButtonDown(wxTaskBarIconEvent&);
  void OnMenu(wxCommandEvent& e);

  TrayDialog& m_owner;
  wxDECLARE_EVENT_TABLE();
};

class TrayDialog : public wxFrame, public StatusSink {
 public:
  explicit TrayDialog(ProxyApp& app);
  ~TrayDialog() override;

  bool Init();
  bool busy() const { return m_busy; }
  // Brings the open configuration sheet to the front (when one is open).
  void RaiseSheet();
  // The innermost modal window that is shown (the sheet, or a dialog over
  // it); null when none runs.
  wxWindow* InnermostModal() const;

  void OnConfigure();
  void OnInitialSetup();
  void OnStop();
  void OnAbout();
  void OnArchiveViewer();
  void OnLogViewer();
  void OnHelpFinder();

  // StatusSink: called on worker threads; everything is queued.
  void Show() override;
  void Hide() override;
  bool DeliverText(char* block) override;
  void ListenerFailed() override;
  void Notice(const std::string& text) override;

  // Main-thread halves of the notices.
  void ShowPopup();
  void HidePopup();
  StatusPopup* popup() const { return m_popup; }
  int popupCount() const { return m_popupCount; }

 private:
  void OnTimer(wxTimerEvent&);
  // One step of a stop: the innermost modal dialog ended, or, once none
  // runs, the end.
  void StopStep();
  // The end of a stop, once no modal window of ours runs any more.
  void FinishStop();
  void Launch(const std::string& program, const std::vector<std::string>& args);
  // Tells the user a program could not be started.
  void ShowLaunchFailure(const std::string& text);

  // How far the program is from its end.
  enum class Stopping { No, EndingDialogs, Finished };
  // The stop's steps: each ends one dialog, or waits for the one ended
  // before to return from its run.
  static constexpr int kStopStepTimerId = 2;
  static constexpr int kStopStepMs = 50;

  ProxyApp& m_app;
  TrayTimer m_trayTimer;
  wxTimer m_timer;
  wxTimer m_stopStep;
  OpenModalDialogs m_dialogs;
  TrayIcon m_icon;
  StatusPopup* m_popup = nullptr;
  CFilterSheet* m_sheet = nullptr;  // the sheet while it runs
  std::atomic<bool> m_popupExists{false};
  int m_popupCount = 0;
  bool m_busy = true;
  Stopping m_stopping = Stopping::No;
  SetupState m_setup;  // as read at start-up, Configured once the sheet ends with OK
  wxDECLARE_EVENT_TABLE();
};
