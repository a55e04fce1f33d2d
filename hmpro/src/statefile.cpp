// Reading and writing the mailbox state file's lines.
#include "statefile.h"

#include "message.h"
#include "platform/fsops.h"
#include "platform/replacingfile.h"
#include "platform/textfmt.h"
#include "pop3number.h"

// Accepts 1 to kRememberedIdMax bytes, each from '!' to '~', so a remembered id never holds a
// blank, which would split its state line's fields. A byte above 0x7e fails whether char is signed
// or not.
bool IsRememberableId(std::string_view id) {
  if (id.empty() || id.size() > kRememberedIdMax) return false;
  for (char c : id)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

// One trailing CR is dropped, then the line is split at single blanks into at most four fields.
// For example, "abc 0000001 1 12" gives four fields. A leading blank, doubled blanks or a fifth
// field make it unreadable.
bool ParseStateLine(std::string_view line, StateLine& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > kStateLineMax) return false;
  std::string_view fields[4];
  size_t count = 0;
  while (!line.empty()) {
    size_t blank = line.find(' ');
    std::string_view field = line.substr(0, blank);
    if (field.empty() || count == 4) return false;  // doubled blanks, or too many fields
    fields[count++] = field;
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
    // A blank at the end of the line leaves nothing after it, so the line is refused.
    if (line.empty()) return false;
  }
  if (count < 2 || !IsRememberableId(fields[0])) return false;
  // The archived form needs exactly two fields. With three or four fields, "archived" still has to
  // pass the spool id check.
  if (count == 2 && fields[1] == kArchivedField) {
    out.uniqueId = fields[0];
    out.spoolId.clear();
    out.headerOnly = true;
    out.headerAdded = 0;
    out.archived = true;
    return true;
  }
  if (!IsSpoolId(std::string(fields[1]))) return false;
  out.uniqueId = fields[0];
  out.spoolId = fields[1];
  // Every field of out is set again because callers such as ParseStateFile reuse one StateLine for
  // each line.
  out.headerOnly = true;
  out.headerAdded = 0;
  out.archived = false;
  if (count >= 3) {
    if (fields[2] != "0" && fields[2] != "1") return false;
    out.headerOnly = fields[2] == "1";
  }
  if (count == 4) {
    // Nine digits at most keep the value below 1,000,000,000, so AtoiC never clamps it.
    if (fields[3].size() > 9 || fields[3].find_first_not_of("0123456789") != std::string_view::npos) return false;
    out.headerAdded = AtoiC(fields[3]);
  }
  return true;
}

// Mirrors ParseStateLine. A whole copy gives "<id> <spool> 0". A header-only copy with 12 added
// bytes gives "<id> <spool> 1 12".
std::string FormatStateLine(const Message& entry) {
  std::string line = entry.uniqueId + " " + entry.spoolId + (entry.HeaderOnly() ? " 1" : " 0");
  if (entry.HeaderOnly() && entry.headerAdded > 0) line += tw::StrFormatC(" %d", entry.headerAdded);
  return line + "\r\n";
}

std::string FormatArchivedLine(const std::string& uniqueId) {
  return uniqueId + " " + std::string(kArchivedField) + "\r\n";
}

// m_pos jumps past each LF, so a last line without one is still read. Lines that fail to parse are
// skipped rather than ending the walk.
bool StateLines::Next(StateLine& out) {
  while (m_pos < m_data.size()) {
    size_t end = m_data.find('\n', m_pos);
    if (end == std::string_view::npos) end = m_data.size();
    std::string_view line = m_data.substr(m_pos, end - m_pos);
    m_pos = end + 1;
    if (ParseStateLine(line, out)) return true;
  }
  return false;
}

std::vector<StateLine> ParseStateFile(std::string_view data) {
  std::vector<StateLine> lines;
  StateLine line;
  for (StateLines reader(data); reader.Next(line);) lines.push_back(line);
  return lines;
}

bool WriteStateFile(const std::string& path, const std::string& content) {
  std::string temp = tw::ReplacingFile::TempBeside(path);
  if (temp.empty()) return false;
  // Each retry waits kStateFileRetryMs first, so ten tries add up to nine pauses of 100 ms.
  // Success needs both the write and a commit that reports Replaced.
  for (int i = 0; i < kStateFileTries; ++i) {
    if (i > 0) tw::SleepMs(kStateFileRetryMs);
    // Written beside the state file and renamed over it once on disk.
    tw::ReplacingFile file(path, temp, 0644);
    if (!file.valid()) continue;
    file.KeepTargetMode();
    if (file.Write(content) && file.Commit() == tw::ReplacingFile::Outcome::Replaced) return true;
  }
  return false;
}
