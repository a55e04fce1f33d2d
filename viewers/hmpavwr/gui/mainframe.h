// CMainFrame: the archive viewer's main window: the menu, the status bar,
// the area tree and the message list side by side, the timer that keeps
// the list current, and the window's place and sizes kept in the settings.
#pragma once

#include <string>

#include <wx/frame.h>
#include <wx/splitter.h>
#include <wx/timer.h>

#include "archiveviewersettings.h"
#include "transferblock.h"

namespace avwr {

class CAreasView;
class CMessageView;

class CMainFrame : public wxFrame {
 public:
  CMainFrame(eRegKeyType collection, const std::string& dataRoot);
  ~CMainFrame() override;

  CAreasView& tree() const { return *m_tree; }
  CMessageView& list() const { return *m_list; }
  void ShowAbout();
  void ShowHelp();

 private:
  void MakeMenu();
  // The first open: the area pane, the Date column and the window as wide
  // as their texts need in the font drawn with.
  void FitToTexts();
  void OnMenuOpen(wxMenuEvent& event);
  void OnClose(wxCloseEvent& event);
  void RememberPlace();
  void SwitchPane(bool forward);

  eRegKeyType m_collection;
  ArchiveViewerSettings m_settings;
  TransferRegistry m_transfers;
  wxSplitterWindow* m_splitter = nullptr;
  CAreasView* m_tree = nullptr;
  CMessageView* m_list = nullptr;
  wxTimer m_changes;
  wxRect m_normal;  // the window's place while neither maximised nor iconised
};

}  // namespace avwr
