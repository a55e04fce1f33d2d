// The record of files the virus scanner keeps in the state folder, and
// their tidy at start-up.
#include "keptfiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <vector>

#include "eventlog.h"
#include "platform/fsops.h"
#include "spoolfiles.h"

namespace {

std::string RecordPath(const std::string& stateFolder) { return stateFolder + "/" + kKeptFilesRecord; }

// A name the record may hold: one entry of the state folder, never the
// record itself.
bool UsableName(const std::string& name) {
  // Refusing "/" and NUL keeps every entry inside the state folder, and excluding kKeptFilesRecord
  // means a tidy never deletes the record as a kept file.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name != kKeptFilesRecord;
}

}  // namespace

bool RecordKeptFile(const std::string& stateFolder, const std::string& fileName) {
  // A CR or LF would split the name over several record lines, so such names are refused before
  // anything is written.
  if (!UsableName(fileName) || fileName.find_first_of("\r\n") != std::string::npos) return false;
  // O_APPEND adds each name after the existing lines, O_NOFOLLOW refuses a symbolic link at the
  // record's path, and a new record gets mode 0600.
  tw::UniqueFd fd = tw::OpenRegularFile(RecordPath(stateFolder).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW,
                                        0600);
  if (!fd.valid()) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to open %s", RecordPath(stateFolder).c_str());
    return false;
  }
  const std::string line = fileName + "\n";
  return tw::WriteAll(fd.get(), line.data(), line.size());
}

void TidyKeptFiles(const std::string& stateFolder, int maxAgeDays, time_t now) {
  const std::string record = RecordPath(stateFolder);
  std::string text;
  {
    tw::RegularOpen how;
    // The descriptor is closed at the end of this block, before the record is rewritten or
    // unlinked below; a missing record means nothing was kept and is not logged.
    tw::UniqueFd fd = tw::OpenRegularFile(record.c_str(), O_RDONLY | O_NOFOLLOW, 0, &how);
    if (!fd.valid()) {
      if (how != tw::RegularOpen::Missing) CEventLog().LogEvent(LOG_ERROR, "Unable to open %s", record.c_str());
      return;
    }
    if (!tw::ReadFdContents(fd.get(), text)) {
      CEventLog().LogEvent(LOG_ERROR, "Unable to read %s", record.c_str());
      return;
    }
  }
  // For example, maxAgeDays 30 puts the cut-off 2,592,000 seconds before now; recorded files last
  // modified before it are removed.
  const time_t oldest = now - static_cast<time_t>(maxAgeDays) * 24 * 60 * 60;
  std::vector<std::string> still;
  std::set<std::string> seen;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline is still read; empty lines give empty names, which UsableName
    // drops.
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    start = end + 1;
    // A duplicate name keeps only its first line, so the rewritten record holds each name once.
    if (!UsableName(name) || !seen.insert(name).second) continue;
    const std::string path = stateFolder + "/" + name;
    struct stat st;
    // lstat does not follow links, so a symbolic link, a folder or a file that is gone fails here
    // and its name leaves the record while nothing on disk is touched.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtime < oldest) {
      // A file whose delete fails stays in the record and is tried again at the next tidy.
      if (DeleteSpoolFile(path.c_str())) continue;
    }
    still.push_back(name);
  }
  std::string kept;
  for (const std::string& name : still) kept += name + "\n";
  // An unchanged record is not written; one with a missing final newline, duplicates or dropped
  // names differs and is rewritten.
  if (kept == text) return;
  // With nothing left the record itself is removed; RecordKeptFile creates it again when a file is
  // kept.
  if (kept.empty()) {
    ::unlink(record.c_str());
    return;
  }
  if (!tw::ReplaceFileContents(record, kept)) CEventLog().LogEvent(LOG_ERROR, "Unable to write %s", record.c_str());
}
