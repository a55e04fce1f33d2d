// LogViewerSettings: what the log viewer keeps under the key "twlogvwr"
// (key path "/"), in the collection that "SharedMode" chooses: the find
// and filter histories, the sources the user may choose, the window's
// normal rectangle, whether it starts maximised, and the three toggles.
#pragma once

#include <string>
#include <vector>

#include "registry.h"

inline constexpr const char* kViewerKey = "twlogvwr";

struct LogViewerSettings {
  std::vector<std::string> filters;  // "Filters", box order
  std::vector<std::string> find;     // "Find"
  int localDirectory = 0;            // "LocalDirectory" (read only)
  int remote = 1;                    // "Remote" (read only)
  int windowX = 50, windowY = 50, windowW = 500, windowH = 400;
  int toolbar = 1;   // "Toolbar": the dialog bar shown
  int menu = 1;      // "Menu": the menu shown
  int onTop = 0;     // "OnTop"
  int isZoomed = 0;  // "IsZoomed": start maximised

  // Missing values (or a missing key) keep their defaults. False when
  // the key cannot be opened.
  bool Load(eRegKeyType collection);
  // Writes every value but the two read-only ones; false when the key
  // cannot be made or the hive not written.
  bool Save(eRegKeyType collection) const;
};

// "SharedMode" of the key "hmpro" in the system collection (0 when
// missing) chooses the collection of the viewer's settings.
bool ReadSharedMode();
eRegKeyType ViewerCollection(bool sharedMode);
