// Command and control ids of the log viewer, as its menus and dialog bar
// number them.
#pragma once

enum ViewerId : int {
  kIdFindBox = 32771,
  kIdFilterBox = 32772,
  kIdLockBox = 32773,
  kIdInfo = 32774,
  kIdWarning = 32775,
  kIdError = 32776,
  kIdIO = 32777,
  kIdSystem = 32778,
  kIdAll = 32779,
  kIdDateList = 32780,
  kIdMenuToggle = 32789,
  kIdFindNext = 32792,
  kIdFindPrev = 32794,
  kIdFindSelected = 32795,
  kIdFilter = 32796,
  kIdFilterSelected = 32798,
  kIdOnTop = 32799,
  kIdLock = 32801,
  kIdRecentFirst = 57616,  // 16 recent logs
  kIdCopy = 57634,
  kIdFind = 57636,
  kIdAbout = 57664,
  kIdExit = 57665,
  kIdHelp = 57670,
  kIdToolbar = 59392,
};

inline constexpr int kRecentLogs = 16;
// The help topic of the viewer's window; of its Find and Filter dialogs.
inline constexpr int kViewerHelpTopic = 203;
inline constexpr int kFindHelpTopic = 100;
inline constexpr int kFilterHelpTopic = 101;
