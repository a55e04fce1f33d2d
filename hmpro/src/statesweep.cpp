// The start-up sweep of spool files and session logs nothing names.
#include "statesweep.h"

#include <set>
#include <string>
#include <vector>

#include "appvalues.h"
#include "eventlog.h"
#include "keptfiles.h"
#include "message.h"
#include "platform/fsops.h"
#include "statefile.h"
#include "textcase.h"
#include "twsystem.h"

namespace {

// Only lowercase hex digits count. An empty range is false, so "session.log" is not a session log.
bool AllHex(const std::string& text, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// What a name in the state folder is.
enum class StateFolderFile { Other, Spool, SpoolLeftover, SessionLog };

// The spool id of a spool file or its leftover goes to spoolId.
StateFolderFile Classify(const std::string& name, std::string& spoolId) {
  constexpr size_t kIdStart = 3;  // after "msg"
  // The name needs room for "msg", a whole spool id and a four-byte suffix, such as ".msg".
  // Matching is case-sensitive, unlike the ".dat" test.
  if (name.compare(0, 3, "msg") == 0 && name.size() >= kIdStart + kSpoolIdLength + 4) {
    spoolId = name.substr(kIdStart, kSpoolIdLength);
    std::string rest = name.substr(kIdStart + kSpoolIdLength);
    if (!IsSpoolId(spoolId)) return StateFolderFile::Other;
    if (rest == ".msg") return StateFolderFile::Spool;
    if (rest == ".msg_whole" || rest == ".msg_temp" || rest == ".msg_vtmp") return StateFolderFile::SpoolLeftover;
    return StateFolderFile::Other;
  }
  // "session" plus ".log" is eleven bytes, so at least one hex digit must sit between them.
  if (name.size() > 11 && name.compare(0, 7, "session") == 0 && name.compare(name.size() - 4, 4, ".log") == 0 &&
      AllHex(name, 7, name.size() - 4))
    return StateFolderFile::SessionLog;
  return StateFolderFile::Other;
}

}  // namespace

void SweepStateFolder() {
  try {
    const std::string folder = DataRoot + "/state";
    std::set<std::string> named;
    // One unreadable state file keeps every spool file, since it might be named there.
    bool statesRead = true;
    std::vector<std::string> names;
    // Names are listed first and deleted afterwards, so the set named holds the spool ids of all
    // state files before any spool file is judged.
    for (TWDir dir(folder.c_str(), "*"); !dir.atEnd(); dir.moveNext()) {
      if (dir.isDir()) continue;
      std::string name = dir.fileName();
      names.push_back(name);
      if (!tw::EndsWithNoCase(name, ".dat")) continue;
      std::string data;
      if (!tw::ReadFileContents(folder + "/" + name, data)) {
        CEventLog().LogEvent(LOG_ERROR, "Unable to open %s", (folder + "/" + name).c_str());
        statesRead = false;
        continue;
      }
      // Archived lines carry no spool id, so they add nothing.
      for (const StateLine& line : ParseStateFile(data))
        if (!line.archived) named.insert(line.spoolId);
    }
    for (const std::string& name : names) {
      std::string spoolId;
      bool remove = false;
      switch (Classify(name, spoolId)) {
        case StateFolderFile::Spool:
          remove = statesRead && named.count(spoolId) == 0;
          break;
        case StateFolderFile::SpoolLeftover:
        // Leftovers and session logs are removed whatever the state files say.
        case StateFolderFile::SessionLog:
          remove = true;
          break;
        case StateFolderFile::Other:
          break;
      }
      if (remove) DeleteSpoolFile((folder + "/" + name).c_str());
    }
    TidyKeptFiles(folder, kKeptFileDays, time(nullptr));
  } catch (...) {
    DebugX("statesweep", __LINE__);
  }
}
