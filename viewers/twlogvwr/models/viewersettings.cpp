// LogViewerSettings: reading and writing the key "twlogvwr".
#include "viewersettings.h"

bool LogViewerSettings::Load(eRegKeyType collection) {
  CRegistry key;
  // The key is opened, not created, so a missing key leaves every field at its default and returns
  // false.
  if (!key.OpenKey(collection, kViewerKey, "/", false)) return false;
  // Each QueryValue result is ignored, so a missing value keeps the field's current value.
  key.QueryValue("Filters", filters);
  key.QueryValue("Find", find);
  key.QueryValue("LocalDirectory", localDirectory);
  key.QueryValue("Remote", remote);
  key.QueryValue("WindowX", windowX);
  key.QueryValue("WindowY", windowY);
  key.QueryValue("WindowW", windowW);
  key.QueryValue("WindowH", windowH);
  key.QueryValue("Toolbar", toolbar);
  key.QueryValue("Menu", menu);
  key.QueryValue("OnTop", onTop);
  key.QueryValue("IsZoomed", isZoomed);
  key.CloseKey();
  return true;
}

bool LogViewerSettings::Save(eRegKeyType collection) const {
  CRegistry key;
  // The key is created when missing; "LocalDirectory" and "Remote" are never written.
  if (!key.CreateKey(collection, kViewerKey, "/", true)) return false;
  key.SetValue("Filters", filters);
  key.SetValue("IsZoomed", isZoomed);
  key.SetValue("WindowX", windowX);
  key.SetValue("WindowY", windowY);
  key.SetValue("WindowW", windowW);
  key.SetValue("WindowH", windowH);
  key.SetValue("Toolbar", toolbar);
  key.SetValue("Menu", menu);
  key.SetValue("OnTop", onTop);
  key.SetValue("Find", find);
  // The result depends on CloseKey, which writes the hive.
  return key.CloseKey();
}

bool ReadSharedMode() {
  CRegistry key;
  int shared = 0;
  if (key.OpenKey(regSystem, "hmpro", "/", false)) {
    // A missing key or value reads as 0; any nonzero value turns shared mode on.
    if (!key.QueryValue("SharedMode", shared)) shared = 0;
    key.CloseKey();
  }
  return shared != 0;
}

eRegKeyType ViewerCollection(bool sharedMode) { return sharedMode ? regShared : regUser; }
