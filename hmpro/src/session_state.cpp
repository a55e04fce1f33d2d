// Saving the mailbox state (its file: statefile.h) and the end of a
// session.
#include <algorithm>
#include <cctype>

#include "appvalues.h"
#include "eventlog.h"
#include "platform/fsops.h"
#include "platform/textfmt.h"
#include "session.h"
#include "statefile.h"
#include "textcase.h"
#include "twsystem.h"

namespace {

// A daily log name: "hm" or "jq", then yymmdd, then ".log" (any case).
bool DailyLogDate(const std::string& name, int& year, int& month, int& day) {
  std::string lower = tw::LowerCopy(name);
  if (lower.size() < 12 || lower.compare(lower.size() - 4, 4, ".log") != 0) return false;
  if (lower.compare(0, 2, "hm") != 0 && lower.compare(0, 2, "jq") != 0) return false;
  for (size_t i = 2; i < 8; ++i)
    if (!isdigit(static_cast<unsigned char>(lower[i]))) return false;
  int yy = (lower[2] - '0') * 10 + (lower[3] - '0');
  month = (lower[4] - '0') * 10 + (lower[5] - '0');
  day = (lower[6] - '0') * 10 + (lower[7] - '0');
  year = yy < 50 ? 2000 + yy : 1900 + yy;
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// A server message with a spool copy is what a spool line stands for.
bool Spooled(const Message& entry) {
  return entry.store == MessageStore::HeaderOnlySpool || entry.store == MessageStore::WholeSpool;
}

// Whether the state remembers the entry with its spool file.
bool Remembered(const Message& entry, bool confirmed) {
  return Spooled(entry) && !(entry.deleted && confirmed) && IsRememberableId(entry.uniqueId);
}

}  // namespace

bool Session::WriteState(bool confirmed) {
  // Without unique ids nothing can be recognised next time, and the state
  // of earlier collections stays as it was.
  if (!m_analysis.UniqueIdsKnown()) return false;
  std::string content;
  for (auto& entry : m_entries)
    if (Remembered(*entry, confirmed)) content += FormatStateLine(*entry);
  // The messages with a copy in the archive that no spool line names.
  content += ArchivedLines(confirmed, false);
  std::string path = StateFilePath();
  if (!WriteStateFile(path, content)) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to create state file %s", path.c_str());
    return false;
  }
  for (auto& entry : m_entries)
    if (Spooled(*entry)) ForgetSessionFile(entry->spoolId);
  return true;
}

std::string Session::ArchivedLines(bool confirmed, bool evenRemembered) const {
  std::string lines;
  for (const std::string& id : m_analysis.ArchivedDeletedIds()) lines += FormatArchivedLine(id);
  for (auto& entry : m_entries)
    if (entry->archived && !entry->IsLocal() && !(entry->deleted && confirmed) &&
        IsRememberableId(entry->uniqueId) && (evenRemembered || !Remembered(*entry, confirmed)))
      lines += FormatArchivedLine(entry->uniqueId);
  return lines;
}

void Session::SaveStateBeforeQuit() {
  if (!m_analysis.UniqueIdsKnown()) return;
  if (m_options.judge) m_analysis.NoteArchived(m_options.judge->ArchivedCopies());
  // The new messages are not named by a spool line of the earlier state:
  // every one archived is named as such.
  const std::string archived = ArchivedLines(false, true);
  if (archived.empty()) return;
  const std::string path = StateFilePath();
  if (!WriteStateFile(path, m_analysis.EarlierState() + archived))
    CEventLog().LogEvent(LOG_ERROR, "Unable to create state file %s", path.c_str());
}

// C: QUIT is answered in session_commands.cpp; with the server's "+OK"
// (confirmed) the messages the client deleted are gone from the server.
void Session::SaveState(bool confirmed) {
  if (!WriteState(confirmed) && m_analysis.UniqueIdsKnown()) return;
  for (auto& entry : m_entries) {
    if (Remembered(*entry, confirmed)) continue;
    if (entry->IsPending()) {
      // A pending-queue message leaves the queue once the client has it.
      if (entry->retrieved || entry->deleted) DeleteSpoolFile(entry->FilePath().c_str());
    } else if (!entry->spoolId.empty()) {
      std::string path = SpoolPath(entry->spoolId);
      DeleteSpoolFile(path.c_str());
      ForgetSessionFile(entry->spoolId);
    }
  }
  // Remembered entries whose spool files were forgotten above stay
  // referenced by the new state file; ForgetSessionFile keeps them.
}

void Session::TidyLogs() {
  if (!m_tidyLogs) return;
  try {
    std::string folder = DataRoot + "/log";
    time_t now = Clock().Now();
    std::vector<std::string> old;
    for (TWDir dir(folder.c_str(), "*.log"); !dir.atEnd(); dir.moveNext()) {
      int year, month, day;
      if (dir.isDir() || !DailyLogDate(dir.fileName(), year, month, day)) continue;
      if (TWDateTime(year, month, day, 0, 0, 0).daysTo(now) > m_tidyLogDays) old.emplace_back(dir.fileName());
    }
    for (const std::string& name : old) DeleteSpoolFile((folder + "/" + name).c_str());
  } catch (...) {
    DebugX("session", __LINE__);
  }
}

std::string Session::StateFilePath() const { return DataRoot + "/state/" + m_stateFileName; }

void Session::NoteSessionFile(const std::string& spoolId) {
  int number = SpoolIdNumber(spoolId);
  if (number >= 0) m_sessionFiles.Insert(static_cast<uint32_t>(number));
}

void Session::ForgetSessionFile(const std::string& spoolId) {
  int number = SpoolIdNumber(spoolId);
  if (number >= 0) m_sessionFiles.Erase(static_cast<uint32_t>(number));
}

// Files this session made that no state file refers to: the report
// messages, and the spool files of a session that did not end with QUIT
// (the next collection fetches those messages again).
void Session::RemoveSessionFiles() {
  try {
    for (uint32_t number : m_sessionFiles.Items()) DeleteSpoolFile(SpoolPath(SpoolIdText(number)).c_str());
    m_sessionFiles.Clear();
  } catch (...) {
    DebugX("session", __LINE__);
  }
}
