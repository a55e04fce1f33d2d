// CFilterSheet: the configuration sheet with its six pages, the help topic
// of the active page, its remembered position and the outside stop event.
#pragma once

#include <string>

#include <wx/timer.h>

#include "ccsdialogs.h"
#include "platform/namedevent.h"

class CFilterSheet : public CCSPropertySheet {
 public:
  // The tray makes it with "Hollowmere Pro", no parent and page 0.
  CFilterSheet(const wxString& caption, wxWindow* parent, int firstPage, const std::string& version);
  ~CFilterSheet() override;

  // Runs the sheet modally; wxID_OK when it was confirmed.
  int Run();
  void OnContextHelp() override;

  // Timer 10: polls the outside stop event every 250 ms.
  static constexpr int kStopTimerId = 10;
  static constexpr int kStopTimerMs = 250;

 private:
  void OnShowWindow(wxShowEvent&);
  void OnStopTimer(wxTimerEvent&);

  int m_firstPage;
  bool m_stopRequested = false;  // the outside stop came; the dialogs over the sheet end first
  wxTimer m_timer;
  tw::NamedEvent m_outsideStop;
};
