// The filter's pattern and word lists as the Patterns and Words pages and
// the list editor see them: which lists the rules folder holds, the
// editor's text of a list, sorting, and saving under a lock through a
// temporary file.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Pattern lists are "<name>.lst" (the user's) over "<name>.sls" (shipped);
// word lists "<name>.wrd" over "<name>.swd".
enum class ListKind { Pattern, Word };

struct ListKindInfo {
  const char* extension;         // the user's file, the one the editor writes
  const char* shippedExtension;  // the program's copy, never written here
  const char* column;            // the page's list column
  const char* introduction;      // the page's text
  const char* hint;              // the editor's hint
  int editorHelpTopic;
};
const ListKindInfo& ListKindInfoFor(ListKind kind);

// The event a running proxy may watch to read its lists again.
inline constexpr const char* kListReloadEvent = "Tarnwick Hollowmere Pro Reload";

// The lists of a kind in the rules folder: user's and shipped names
// together, each once, sorted by name.
std::vector<std::string> ListNames(ListKind kind, const std::string& rulesFolder);

// How a list file ends its lines; the editor keeps it on save.
enum class LineEnd { LF, CRLF };
// The first line end of the text decides; LF when there is none.
LineEnd DetectLineEnd(const std::string& bytes);
// A file's bytes as the editor shows them: lines ended by "\n" (a "\r"
// before a "\n" dropped), NUL bytes shown as blanks (a text control ends
// its text at one, and every line after it would be lost).
std::string EditorTextFromFile(const std::string& bytes);
// The editor's text as file bytes with the given line ends.
std::string FileTextFromEditor(const std::string& text, LineEnd lineEnd);
// Sorts the lines of a file's bytes: split at its line ends (the text
// after the last one is one more line, empty when the file ends with a
// line end); empty lines last, others without regard to case and on a tie
// by byte value; joined again with the same line ends, so the length does
// not change.
std::string SortListText(const std::string& bytes);

class ListEditorModel {
 public:
  // How often and how far apart a save tries to lock the list: 5 seconds.
  static constexpr int kLockTries = 100;
  static constexpr int kLockIntervalMs = 50;

  enum class Source { None, User, Shipped };
  enum class SortMode { AsIs, Sorted };
  enum class SaveResult { Saved, Locked, WriteFailed };

  explicit ListEditorModel(ListKind kind);

  // Opens a list of the rules folder. False (and nothing opened) for a
  // name that would leave the folder or is no plain file name. A list
  // that cannot be read opens empty; one the user has not saved yet opens
  // with the shipped content. A name that differs from an existing list's
  // only in letter case opens that list.
  bool Open(const std::string& listName);
  ListKind kind() const { return m_kind; }
  const std::string& listName() const { return m_name; }
  // "<name>.<extension>": the file the editor writes, in the rules folder.
  std::string fileName() const;
  const std::string& userPath() const { return m_userPath; }
  Source source() const { return m_source; }
  LineEnd lineEnd() const { return m_lineEnd; }
  // The editor's text of the list.
  const std::string& text() const { return m_text; }

  // Writes the editor's text (sorted when asked) to the user's file under
  // the list's lock (an exclusive lock on the user's file itself, which the
  // filter reads under a shared one), through a temporary file renamed
  // over it. Locked: the
  // lock stayed taken for all tries and nothing was written; WriteFailed:
  // the old file is unchanged. In every case the reload event is set.
  SaveResult Save(const std::string& editorText, SortMode mode);

  // Appends one line to the user's file under the list's lock, to the
  // file as it is then (a list not saved by the user yet: to the shipped
  // content), through a temporary file renamed over it. A line end comes
  // first when the file lacks its last one; the line ends as the file's
  // lines do. The results as for Save.
  SaveResult AppendLine(const std::string& line);
  // Why the last save that gave WriteFailed failed (an errno value; 0 when
  // not known).
  int lastError() const { return m_error; }

  // Waits between lock tries (tests replace it).
  void SetSleeper(std::function<void(int ms)> sleeper) { m_sleep = std::move(sleeper); }

 private:
  // Writes what make gives under the list's lock; with readCurrent, make
  // is given the user's file as it is now (empty when missing).
  SaveResult WriteLocked(bool readCurrent, const std::function<std::string(const std::string&)>& make);

  ListKind m_kind;
  std::string m_name;
  std::string m_userPath;
  Source m_source = Source::None;
  LineEnd m_lineEnd = LineEnd::LF;
  std::string m_text;
  int m_error = 0;
  std::function<void(int ms)> m_sleep;
};

// A new, empty list of the kind. False when the name is refused or the
// list exists already (user's or shipped).
bool CreateList(ListKind kind, const std::string& listName);
// Removes the user's file of a list; a shipped list stays and shows
// again. False when the name is refused or nothing could be removed.
bool DeleteList(ListKind kind, const std::string& listName);

// What Delete on a list page does with a list, and what it asks first.
enum class ListDeleteAction {
  DeleteOwn,        // a list of the user's own: its file goes
  BackToShipped,    // a shipped list the user changed: the user's file
                    // goes and the shipped list shows again
  NothingToDelete,  // a shipped list without the user's changes
  Refused,          // no such list, or a name that is refused
};
struct ListDeletePlan {
  ListDeleteAction action = ListDeleteAction::Refused;
  std::string question;  // Yes/No question before DeleteList ("" when none)
  std::string notice;    // what the page says instead ("" when it asks)
};
ListDeletePlan PlanListDelete(ListKind kind, const std::string& listName);
