// Reading and copying the free edition's user rules and lists.
#include "freeimport.h"

#include <fcntl.h>

#include <cstdio>
#include <memory>

#include "platform/fsops.h"
#include "platform/paths.h"
#include "platform/replacingfile.h"
#include "rulelines.h"
#include "rulesfolder.h"
#include "textcase.h"
#include "twsystem.h"
#include "userrulefile.h"

namespace {

// The lines that the copy itself writes end in CR LF. Lines copied from the source keep their own
// ending.
constexpr const char* kLineEnd = "\r\n";

// No means the line is not a rule start, and Named means a usable name. Refused is still a rule
// start for the copy loop, but that rule is never listed or copied.
enum class RuleStart { No, Named, Refused };

size_t SkipSpace(const std::string& line, size_t pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  return pos;
}

std::string WithoutLineEnd(const std::string& line) {
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
  return line.substr(0, end);
}

// The line must hold optional blanks, "#rule" in any letter case, blanks, then a quoted name.
// Example: `  #RULE "Spam"` followed by CR LF gives Named with the name Spam. A name with no
// closing quote runs to the line end, which is stripped first.
RuleStart ReadStart(const std::string& line, std::string& name) {
  size_t pos = SkipSpace(line, 0);
  // The size check keeps substr in range and rejects any line shorter than "#rule" after its
  // blanks.
  if (line.size() - pos < 5 || !tw::StartsWithNoCase(std::string_view(line).substr(pos), "#rule"))
    return RuleStart::No;
  pos = SkipSpace(line, pos + 5);
  if (pos >= line.size() || line[pos] != '"') return RuleStart::No;
  std::string rest = WithoutLineEnd(line.substr(pos + 1));
  name = rest.substr(0, rest.find('"'));
  // A control character or DEL anywhere in the name refuses it. Listed names and the names written
  // into new "#rule" lines never hold one.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return RuleStart::Refused;
  return RuleStart::Named;
}

// A regular file of the free edition, opened for reading (a FIFO or a
// folder of that name is never waited on or read).
FILE* OpenFreeFile(const std::string& freeFolder, const char* name) {
  std::string path;
  if (!tw::FormatPath(path, "%s/junksift/%s", freeFolder.c_str(), name)) return nullptr;
  tw::UniqueFd fd = tw::OpenRegularFile(path.c_str(), O_RDONLY);
  if (!fd.valid()) return nullptr;
  FILE* f = ::fdopen(fd.get(), "rb");
  // fdopen takes over the descriptor only when it succeeds. release then keeps UniqueFd from
  // closing it, and on failure UniqueFd still closes it.
  if (f) fd.release();
  return f;
}

struct FileCloser {
  void operator()(FILE* f) const { if (f) ::fclose(f); }
};

}  // namespace

// Names may repeat. The flag of the first item with this name decides for every rule of that name.
bool PickList::FirstIsSelected(const std::string& item) const {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == item) return selected[i];
  return false;
}

bool PickList::Takes(size_t index) const {
  switch (choice) {
    case CopyChoice::None: return false;
    case CopyChoice::All: return true;
    // An index past the end of selected is never taken.
    case CopyChoice::Selected: return index < selected.size() && selected[index];
  }
  return false;
}

bool FreeRuleName(const std::string& line, std::string& name) { return ReadStart(line, name) == RuleStart::Named; }

bool FreeRuleEnd(const std::string& line) {
  size_t pos = SkipSpace(line, 0);
  return tw::StartsWithNoCase(std::string_view(line).substr(pos), "#endrule");
}

// Only Named rule starts are listed, in file order, duplicates included. A file that cannot be
// opened gives an empty list.
std::vector<std::string> ReadRuleNames(const std::string& freeFolder, const char* file) {
  std::vector<std::string> names;
  std::unique_ptr<FILE, FileCloser> f(OpenFreeFile(freeFolder, file));
  if (!f) return names;
  RuleFileReader reader(f.get());
  std::string line, name;
  while (reader.Next(line))
    if (FreeRuleName(line, name)) names.push_back(name);
  return names;
}

// m_copied holds the file and position of each rule already appended, so a second call for the
// same file skips them. Positions count every rule start, Refused ones included.
bool RuleImport::CopyRules(const std::string& freeFolder, const char* file, const PickList& rules,
                           const std::string& rulesFolder) {
  if (rules.choice == CopyChoice::None) return true;
  std::unique_ptr<FILE, FileCloser> f(OpenFreeFile(freeFolder, file));
  // A missing file is not a failure.
  if (!f) return true;  // a missing file gives nothing to copy
  RuleFileReader reader(f.get());
  std::string text;
  std::vector<size_t> taken;
  std::string line, name;
  // pending means line already holds a line to look at. It is set when the previous rule's body
  // ran into the next rule's start.
  bool pending = reader.Next(line);
  size_t position = 0;
  while (pending) {
    std::string ignored;
    RuleStart start = ReadStart(line, name);
    if (start == RuleStart::No) {
      pending = reader.Next(line);
      continue;
    }
    // Each rule start gets the next position, whether it is taken or not. Example: the third start
    // in the file is position 2.
    size_t here = position++;
    bool take = start == RuleStart::Named && !m_copied.count({file, here}) &&
                (rules.choice != CopyChoice::Selected || rules.FirstIsSelected(name));
    if (take) {
      text += "#rule \"" + name + "\"" + kLineEnd;
      taken.push_back(here);
    }
    // The rule's lines, to its "#endrule" line or the next rule.
    pending = false;
    while (reader.Next(line)) {
      if (FreeRuleEnd(line)) break;
      if (ReadStart(line, ignored) != RuleStart::No) {
        pending = true;
        break;
      }
      if (take) {
        text += line;
        // A copied line without a final newline, such as the last line of the file, gets CR LF
        // added.
        if (line.empty() || line.back() != '\n') text += kLineEnd;
      }
    }
    // Each taken rule is closed with "#endrule" and a blank line, even when its source rule had no
    // "#endrule".
    if (take) text += std::string("#endrule") + kLineEnd + kLineEnd;
    if (!pending) pending = reader.Next(line);
  }
  // When nothing was taken, nothing is written, and the call still succeeds.
  if (text.empty()) return true;
  UserRuleFile out(rulesFolder);
  if (out.AppendText(text) != RuleFileResult::Done) return false;
  // Positions are recorded only after the append has succeeded, so after a failed append the same
  // rules are tried again.
  for (size_t p : taken) m_copied.insert({file, p});
  return true;
}

std::string RenamedListName(const std::string& name) {
  static const struct {
    const char* from;
    const char* to;
  } kListRenames[] = {
      {"My Addresses.lst", "My Personal Addresses.lst"},
      {"Usual Spam Message Phrases.lst", "Common Spam Message Phrases.lst"},
      {"Usual Spam Subject Phrases.lst", "Common Spam Subject Phrases.lst"},
      {"Usual Spam Subject Words.wrd", "Common Spam Subject Words.wrd"},
  };
  // The match ignores letter case. The new name is returned as the table spells it.
  for (const auto& r : kListRenames)
    if (tw::EqualsNoCase(name, r.from)) return r.to;
  return name;
}

std::vector<std::string> FindListFiles(const std::string& freeFolder, const char* pattern) {
  std::vector<std::string> names;
  std::string folder;
  if (!tw::FormatPath(folder, "%s/junksift", freeFolder.c_str())) return names;
  for (TWDir dir(folder.c_str(), pattern); !dir.atEnd(); dir.moveNext()) {
    std::string name = dir.fileName();
    // Names that IsPlainFileName rejects are left out of the list.
    if (IsPlainFileName(name)) names.push_back(name);
  }
  return names;
}

// Gives how many chosen lists could not be written. A list whose target path cannot be formed, or
// whose source cannot be opened or read, is passed over without being counted.
int CopyLists(const std::string& freeFolder, const PickList& lists, const std::string& rulesFolder) {
  int failed = 0;
  for (size_t i = 0; i < lists.items.size(); ++i) {
    if (!lists.Takes(i)) continue;
    const std::string& item = lists.items[i];
    if (!IsPlainFileName(item)) continue;
    std::string target;
    if (!tw::FormatPath(target, "%s/%s", rulesFolder.c_str(), RenamedListName(item).c_str())) continue;
    std::unique_ptr<FILE, FileCloser> f(OpenFreeFile(freeFolder, item.c_str()));
    std::string data;
    if (!f || !tw::ReadFdContents(::fileno(f.get()), data)) continue;
    // The data goes to a temporary file beside the target. Only a Commit that reports Replaced
    // counts as success.
    tw::ReplacingFile out(target, tw::ReplacingFile::TempBeside(target), 0644);
    if (!out.valid()) {
      ++failed;
      continue;
    }
    out.KeepTargetMode();
    if (!out.Write(data) || out.Commit() != tw::ReplacingFile::Outcome::Replaced) ++failed;
  }
  return failed;
}
