// Taking over the free edition's user rules and lists: the rule names of
// its rule files ("<folder>/junksift/userpre.jqr", "userpost.jqr"), the
// rules the user chose appended to "user.jqr", its pattern and word lists
// found and copied into the rules folder under their new names.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

// The three radio buttons of a take-over page.
enum class CopyChoice { None, All, Selected };

// A take-over page's list box and radio buttons.
struct PickList {
  std::vector<std::string> items;
  std::vector<bool> selected;  // one per item
  CopyChoice choice = CopyChoice::All;

  void Add(const std::string& item) {
    items.push_back(item);
    selected.push_back(false);
  }
  void SelectAll() { selected.assign(items.size(), true); }
  void SelectNone() { selected.assign(items.size(), false); }
  // Whether the first item with this text is there and selected.
  bool FirstIsSelected(const std::string& item) const;
  // Whether an item takes part in a copy by the choice.
  bool Takes(size_t index) const;
};

// The two rule files of the free edition, in the order they are read and
// copied.
inline constexpr const char* kFreeRuleFiles[] = {"userpre.jqr", "userpost.jqr"};

// The name a "#rule" line gives: after leading white space, "#rule" in any
// letter case, optional white space, a double quote; the name runs to the
// next double quote or the line's end. False for other lines, and for a
// name that holds a control character (a NUL byte, say), which is passed
// over.
bool FreeRuleName(const std::string& line, std::string& name);
// Whether a line ends a rule: after leading white space it begins with
// "#endrule" in any letter case.
bool FreeRuleEnd(const std::string& line);

// The rule names of a free-edition rule file, in file order; none when the
// file is missing or unreadable.
std::vector<std::string> ReadRuleNames(const std::string& freeFolder, const char* file);

// The user rules page's copies into "user.jqr". It remembers what it
// copied: moving forward off the apply page a second time copies only
// rules not copied before in this run.
class RuleImport {
 public:
  // The rules a copy takes, appended to "<rulesFolder>/user.jqr" as one
  // replacing write. Each becomes
  //   #rule "<name>"
  //   <its lines up to its "#endrule" line>
  //   #endrule
  //   <empty line>
  // A rule without an "#endrule" line ends at the next "#rule" line.
  // False when the file could not be written (it then stays as it was).
  bool CopyRules(const std::string& freeFolder, const char* file, const PickList& rules,
                 const std::string& rulesFolder);
  // How many rules the copies of this run appended.
  size_t copied() const { return m_copied.size(); }

 private:
  // (file, position of the rule in it)
  std::set<std::pair<std::string, size_t>> m_copied;
};

// The new name of a standard list that the Pro edition renamed (the old
// name in any letter case), else the name as it is.
std::string RenamedListName(const std::string& name);

// The names in "<freeFolder>/junksift" that match a pattern ("*.lst"), in
// the order the folder gives them.
std::vector<std::string> FindListFiles(const std::string& freeFolder, const char* pattern);

// Copies the lists the choice takes into the rules folder under their new
// names, over lists of those names. A list that is not a regular file or
// cannot be read is passed over; gives how many could not be written.
int CopyLists(const std::string& freeFolder, const PickList& lists, const std::string& rulesFolder);
