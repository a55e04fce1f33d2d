// The mailbox state file: what one collection leaves spooled for the next.
//
// "<data root>/state/<user>@<server>.dat", one line per server message
// the collection leaves spooled, in the order of the entries:
//   <unique id> <spool id> <1 header only | 0 whole> CR LF
// (a fourth field, the bytes the filter added to a header-only copy, only
// when there are any), and one line per server message with a copy in the
// archive that no such line names (a message the collection deleted on
// the server, whose QUIT may not have been answered):
//   <unique id> archived CR LF
// A reader of the first form only passes over such a line ("archived" is
// no spool id); a file without them reads as before. It is replaced as a
// whole, never rewritten in place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class Message;

// A state file line longer than this is not read.
inline constexpr size_t kStateLineMax = 254;
// Tries to replace the state file, and the pause between them (another
// program may hold it open for a moment).
inline constexpr int kStateFileTries = 10;
inline constexpr int kStateFileRetryMs = 100;
// Unique ids longer than this (RFC 1939 allows 70) or with other than
// printable characters are not remembered between collections.
inline constexpr size_t kRememberedIdMax = 70;

// A unique id that the mailbox state file may hold.
bool IsRememberableId(std::string_view id);

// The second field of a line for a message with a copy in the archive.
inline constexpr std::string_view kArchivedField = "archived";

// One line of a mailbox state file: "<unique id> <spool id> [<header
// only> [<bytes added to the header>]]", or "<unique id> archived"
// (archived set, no spool id). False for a line that has neither form (it
// is then ignored). A missing third field counts as header only: serving
// the message from the server is always safe.
struct StateLine {
  std::string uniqueId;
  std::string spoolId;
  bool headerOnly = true;
  int headerAdded = 0;
  bool archived = false;
};
bool ParseStateLine(std::string_view line, StateLine& out);
// The line of an entry with a spool file, with its CR LF.
std::string FormatStateLine(const Message& entry);
// The line of a message with a copy in the archive, with its CR LF.
std::string FormatArchivedLine(const std::string& uniqueId);
// The well-formed lines of a state file's text, in order, one at a time
// (lines end in LF, with or without CR; others are passed over): a large
// mailbox's file is read without holding all its lines at once.
class StateLines {
 public:
  explicit StateLines(std::string_view data) : m_data(data) {}
  // The next well-formed line into out; false at the end of the text.
  bool Next(StateLine& out);

 private:
  std::string_view m_data;
  size_t m_pos = 0;
};
// All of them.
std::vector<StateLine> ParseStateFile(std::string_view data);
// Replaces the state file at path with content, in up to kStateFileTries
// tries. False when it could not be replaced (the old file stays).
bool WriteStateFile(const std::string& path, const std::string& content);
