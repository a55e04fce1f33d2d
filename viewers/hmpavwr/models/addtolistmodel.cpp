// AddToListModel: the values, the lists, the OK rule and the append.
#include "addtolistmodel.h"

#include <cerrno>

#include "appvalues.h"
#include "listfiles.h"
#include "rulesfolder.h"
#include "subjecttags.h"

namespace avwr {

namespace {

// Cuts spaces, tabs, CR and LF from both ends: "  ab \n" gives "ab", and an all-blank text gives
// an empty string.
std::string Trimmed(const std::string& s) {
  const char* blanks = " \t\r\n";
  size_t a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(blanks);
  return s.substr(a, b - a + 1);
}

}  // namespace

// A backslash goes before each special character. "!" and "_" count only at index 0, so "!a*b"
// becomes "\!a\*b" while "a!" is unchanged.
std::string EscapeWildcards(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '*' || c == '?' || c == '[' || c == '\\' || c == '^' || (i == 0 && (c == '!' || c == '_'))) out += '\\';
    out += c;
  }
  return out;
}

AddToListModel::AddToListModel(const ListedMessage& message)
    : m_values{EscapeWildcards(message.from), EscapeWildcards(message.to),
               EscapeWildcards(StripSubjectTags(message.subject, ProductSubjectTags(SettingsCollection)))},
      m_lists(ListNames(ListKind::Pattern, RulesFolder())) {}

// The upper bound of listIndex is not checked here; Add checks it against m_lists.
bool AddToListModel::OkEnabled(const std::string& text, int listIndex) {
  return listIndex >= 0 && !Trimmed(text).empty();
}

bool AddToListModel::Add(const std::string& text, int listIndex) {
  const std::string line = Trimmed(text);
  if (!OkEnabled(line, listIndex) || static_cast<size_t>(listIndex) >= m_lists.size()) return false;
  // Line ends inside the value would make several patterns.
  if (line.find_first_of("\r\n") != std::string::npos) return false;
  ListEditorModel editor(ListKind::Pattern);
  // Cleared so that a failing Open which sets no errno is reported from 0 rather than from an
  // older error.
  errno = 0;
  if (!editor.Open(m_lists[static_cast<size_t>(listIndex)])) {
    m_failure = FailureReason(errno);
    return false;
  }
  // Only Saved counts as written. The return after the switch covers a result outside the three
  // cases.
  switch (editor.AppendLine(line)) {
    case ListEditorModel::SaveResult::Saved: return true;
    case ListEditorModel::SaveResult::Locked: m_failure = "another program is changing the list"; return false;
    case ListEditorModel::SaveResult::WriteFailed: m_failure = FailureReason(editor.lastError()); return false;
  }
  return false;
}

}  // namespace avwr
