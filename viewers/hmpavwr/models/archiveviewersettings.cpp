// ArchiveViewerSettings: reading and writing the viewer's values.
#include "archiveviewersettings.h"

namespace avwr {

// Each value missing from the key leaves the member as it was, so a default-made struct keeps its
// defaults for those; the result only tells whether the key opened, never whether any value was
// found.
bool ArchiveViewerSettings::Load(eRegKeyType collection) {
  CRegistry key;
  if (!key.OpenKey(collection, kArchiveViewerKey, "/", false)) return false;
  key.QueryValue("WindowX", windowX);
  key.QueryValue("WindowY", windowY);
  // Only the width's presence sets placeKept: X, Y and height being found or missing does not
  // change it.
  placeKept = key.QueryValue("WindowW", windowW);
  key.QueryValue("WindowH", windowH);
  key.QueryValue("AreaViewWidth", areaViewWidth);
  key.QueryValue("FromWidth", fromWidth);
  key.QueryValue("ToWidth", toWidth);
  key.QueryValue("SubjectWidth", subjectWidth);
  key.QueryValue("DateWidth", dateWidth);
  key.QueryValue("SortOrder", sortOrder);
  key.QueryValue("MessageViewFont", messageViewFont);
  key.CloseKey();
  return true;
}

bool ArchiveViewerSettings::Save(eRegKeyType collection) const {
  CRegistry key;
  if (!key.CreateKey(collection, kArchiveViewerKey, "/", true)) return false;
  key.SetValue("WindowX", windowX);
  key.SetValue("WindowY", windowY);
  key.SetValue("WindowW", windowW);
  key.SetValue("WindowH", windowH);
  key.SetValue("AreaViewWidth", areaViewWidth);
  key.SetValue("FromWidth", fromWidth);
  key.SetValue("ToWidth", toWidth);
  key.SetValue("SubjectWidth", subjectWidth);
  key.SetValue("DateWidth", dateWidth);
  key.SetValue("SortOrder", sortOrder);
  key.SetValue("MessageViewFont", messageViewFont);
  // The result is the closing's, so values set but not written out still give false.
  return key.CloseKey();
}

}  // namespace avwr
