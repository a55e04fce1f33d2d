// CMainFrame: the log viewer's window: the menu and its keys, the dialog
// bar (type boxes, Lock, the date list, the Find and Filter boxes with
// their histories), the view below it, the three toggles, and the 100 ms
// tick that follows the log folder and the shown log, and the logs of a
// remote log service (Ctrl+R) through RemoteLogClient, whose notices
// arrive as queued events. Settings come in and go out through
// LogViewerSettings and RemoteConnectSettings only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <wx/frame.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include "downloadfolder.h"
#include "historylist.h"
#include "logfind.h"
#include "logdays.h"
#include "platform/folderwatch.h"
#include "remoteclient.h"
#include "shownlog.h"
#include "viewersettings.h"
#include "workprogress.h"

class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxPanel;
class CLogView;

class CMainFrame : public wxFrame, private RemoteLogSink {
 public:
  CMainFrame(LogViewerSettings settings, eRegKeyType collection, std::string folder, LogSource source);

  // Shows the window with its saved state (maximised, bar, menu, on top).
  void ShowFirst();

 private:
  void BuildMenu();
  void BuildBar();
  void ListLogs(bool open);
  void OpenSelected();
  void OpenEntry(int index);
  void ApplyFilter();
  void SetFilterText(const std::string& text);
  void SetFindText(const std::string& text);
  void Find(FindDirection direction);
  // The view's selection onto the clipboard.
  void Copy();
  // Runs long work (Find, Copy) beside the window: the log is held as it
  // is meanwhile (no tick, the client's notices kept for after); false
  // when it was cancelled.
  bool RunHoldingTheLog(const wxString& title, const wxString& text, WorkProgress& progress,
                        const std::function<void()>& work);
  void RebuildRecent();
  void SyncBoxes();
  void UpdateTitle();
  void OnTick(wxTimerEvent&);
  void OnClose(wxCloseEvent&);
  void OnContextMenu(wxContextMenuEvent&);
  void OnUpdateUi(wxUpdateUIEvent&);
  void ToggleToolbar();
  void ToggleMenu();
  void ToggleOnTop();
  void SaveSettings();
  void ShowAbout();
  void ShowHelp();
  void RefillBox(wxComboBox* box, const HistoryList& history);
  // The remote log service: the connect dialog, the client's notices (as
  // wx events), its list, a log fetched with the progress dialog.
  void SelectLocalDirectory();
  void SelectProductLogs();
  void ConnectRemote();
  void OnRemoteNotice(RemoteNotice notice, unsigned generation, const std::string& text) override;
  void OnRemoteEvent(wxThreadEvent& e);
  void ShowRemoteList();
  void OpenRemote(int index);
  void LeaveRemote();

  LogViewerSettings m_settings;
  eRegKeyType m_collection;
  std::string m_folder;
  LogSource m_source;
  const std::string m_productFolder;  // the product's own logs
  LogDays m_days;
  ShownLog m_log;
  EventFilter m_filter;
  std::string m_findText;
  HistoryList m_filterHistory, m_findHistory;
  tw::FolderWatch m_watch;
  tw::LogDate m_listedDay;
  wxTimer m_tick;
  wxMenuBar* m_menuBar = nullptr;  // kept while the menu is hidden
  wxPanel* m_bar = nullptr;
  wxCheckBox* m_typeBoxes[6] = {};
  wxCheckBox* m_lockBox = nullptr;
  wxChoice* m_dates = nullptr;
  wxComboBox* m_findBox = nullptr;
  wxComboBox* m_filterBox = nullptr;
  CLogView* m_view = nullptr;
  wxRect m_normalRect;
  // Where the date list comes from while the remote client is in use.
  enum class RemoteMode { Off, Connecting, Shown, Failed };
  RemoteMode m_remoteMode = RemoteMode::Off;
  DownloadFolder m_downloads;
  std::unique_ptr<RemoteLogClient> m_remote;
  tw::LogDate m_pendingDay;  // asked for while the client was ended
  // While long work reads the log: the client's notices that came.
  bool m_holding = false;
  struct HeldNotice {
    int notice;
    long generation;
    wxString text;
  };
  std::vector<HeldNotice> m_held;
};
