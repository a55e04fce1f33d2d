// ArchiveViewerSettings: what the archive viewer keeps under the key
// "twmsgvwr" (key path "/") in the collection "SharedMode" chooses: the
// window's normal rectangle, the width of the area tree, the list's column
// widths and sort order, and the message window's font.
#pragma once

#include "registry.h"

namespace avwr {

inline constexpr const char* kArchiveViewerKey = "twmsgvwr";

struct ArchiveViewerSettings {
  int windowX = 50, windowY = 50, windowW = 550, windowH = 400;
  unsigned int areaViewWidth = 200;  // "AreaViewWidth"
  int fromWidth = 160, toWidth = 160, subjectWidth = 160, dateWidth = 100;
  int sortOrder = 3;        // "SortOrder"
  int messageViewFont = 0;  // "MessageViewFont": 1 fixed width, 0 proportional
  // Whether Load found the window's place (else this is the first open,
  // and the window is fitted to its texts).
  bool placeKept = false;

  // Missing values (or a missing key) keep their defaults. False when the
  // key cannot be opened.
  bool Load(eRegKeyType collection);
  // False when the key cannot be made or the hive not written.
  bool Save(eRegKeyType collection) const;
};

}  // namespace avwr
