// AddToListModel: the add-to-lists dialog as data: the values offered
// (the message's From, To and Subject, the Subject without the proxy's own
// tags, wildcard characters escaped so each matches only itself), the pattern lists to choose from, when OK is
// enabled, and the line it adds through the list editor's locked save.
#pragma once

#include <string>
#include <vector>

#include "messagesource.h"

namespace avwr {

// Text with every character the pattern lists' wildcards treat specially
// ("*", "?", "[", "\", "^", and "!" or "_" at the start) preceded by "\".
std::string EscapeWildcards(const std::string& text);

class AddToListModel {
 public:
  // The values offered for a message, in this order: From, To, Subject
  // (without the tags of ProductSubjectTags(SettingsCollection)).
  explicit AddToListModel(const ListedMessage& message);
  const std::vector<std::string>& values() const { return m_values; }
  // The pattern lists of the rules folder, sorted.
  const std::vector<std::string>& lists() const { return m_lists; }

  // OK is enabled when the text, trimmed, is not empty and a list is
  // chosen (0 .. lists()-1; -1 for none).
  static bool OkEnabled(const std::string& text, int listIndex);
  // Appends the trimmed text as one line of the chosen list (a line end
  // first when the file lacks its last one; a line already there is added
  // again). False when nothing was written; failure() then says why.
  bool Add(const std::string& text, int listIndex);
  const std::string& failure() const { return m_failure; }

 private:
  std::vector<std::string> m_values;
  std::vector<std::string> m_lists;
  std::string m_failure;
};

}  // namespace avwr
