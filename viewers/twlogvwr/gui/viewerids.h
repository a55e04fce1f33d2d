// Command and control ids of the log viewer.
#pragma once

#include <wx/defs.h>

// Controls of the dialog bar: their numbers of old less 0x1000, as wx
// window ids stay below 0x7fff.
enum ViewerControlId : int {
  kIdFindBox = 28675,
  kIdFilterBox = 28676,
  kIdLockBox = 28677,
  kIdInfo = 28678,
  kIdWarning = 28679,
  kIdError = 28680,
  kIdIO = 28681,
  kIdSystem = 28682,
  kIdAll = 28683,
  kIdDateList = 28684,
};

// Menu commands: wx's own ids where it has one, the others below the
// highest id a wx menu item may carry (0x7fff).
enum ViewerCommandId : int {
  kIdCopy = wxID_COPY,
  kIdFind = wxID_FIND,
  kIdAbout = wxID_ABOUT,
  kIdExit = wxID_EXIT,
  kIdHelp = wxID_HELP,
  kIdMenuToggle = 0x6000,
  kIdFindNext,
  kIdFindPrev,
  kIdFindSelected,
  kIdFilter,
  kIdFilterSelected,
  kIdOnTop,
  kIdLock,
  kIdToolbar,
  kIdSelectLocal,
  kIdProductLogs,
  kIdRecentFirst = 0x6100,  // 16 recent logs
};

inline constexpr int kRecentLogs = 16;
// The help topic of the viewer's window; of its Find and Filter dialogs.
inline constexpr int kViewerHelpTopic = 203;
inline constexpr int kFindHelpTopic = 100;
inline constexpr int kFilterHelpTopic = 101;
