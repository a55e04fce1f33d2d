// Command and control ids of the archive viewer's windows.
#pragma once

#include <wx/defs.h>

namespace avwr {

// The menus' standard commands take wx's own ids (wx refuses ids of 32768
// and more, where the Windows ones lie); the others are the Windows ids
// less 12000.
enum ArchiveViewerId : int {
  kIdOpen = wxID_OPEN,
  kIdCopy = wxID_COPY,
  kIdPaste = wxID_PASTE,
  kIdDelete = wxID_DELETE,
  kIdSelectAll = wxID_SELECTALL,
  kIdExit = wxID_EXIT,
  kIdAboutViewer = wxID_ABOUT,
  kIdAddToLists = 32778 - 12000,
  kIdViewerHelp = 32777 - 12000,
  kIdMessageClose = 32771 - 12000,
  kIdFixedFont = 32775 - 12000,
  kIdProportionalFont = 32776 - 12000,
  kIdNextPane = 20790,
  kIdPreviousPane = 20791,
  kIdAddCombo = 1010,
  kIdListCombo = 1009,
};

// Help topics of the viewer's help book.
inline constexpr int kViewerHelpTopic = 202;
inline constexpr int kAddToListsHelpTopic = 101;
// The main window's title: the document's, then the program's.
inline constexpr const char* kViewerTitle = "Hollowmere Pro - Hollowmere Pro Archive Viewer";
// How often the list asks its source whether it changed.
inline constexpr int kChangeCheckMs = 50;
// The window name of the box that tells what a transfer could not do.
inline constexpr const char* kTransferReportName = "transferReport";

}  // namespace avwr
