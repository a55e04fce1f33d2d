// Registers a band's archive folder as an area of the archive viewer.
#include "archivelocation.h"

#include "eventlog.h"

namespace {

// "Type" of an area that is a folder of day files.
constexpr int kAreaDayFiles = 2;

}  // namespace

bool RegisterArchiveLocation(eRegKeyType collection, const char* keyPath, const char* displayName,
                             const char* folder, int icon) {
  try {
    CRegistry key;
    if (!key.CreateKey(collection, "twmsgvwr", keyPath, true)) return false;
    key.SetValue("Type", kAreaDayFiles);
    key.SetValue("File", "jq*.txt");
    key.SetValue("Parse", "jq%02d%02d%02d");
    key.SetValue("DisplayName", displayName ? displayName : "");
    key.SetValue("Data", folder ? folder : "");
    key.SetValue("Icon", icon);
    key.CloseKey();
    return true;
  } catch (...) {
    DebugX("archive", __LINE__);
    return false;
  }
}
