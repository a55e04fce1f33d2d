// RuleListModel: the Rules page's list, its settings and its changes to
// "user.jqr".
#include "rulelistmodel.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "appvalues.h"
#include "platform/textfmt.h"
#include "registry.h"
#include "rulelines.h"
#include "rulesfolder.h"
#include "textcase.h"

namespace {

constexpr const char* kRootPath = "/";
constexpr const char* kPriorityPath = "/priority";
constexpr std::string_view kBlanks = " \t";

// An empty list when the key cannot be opened or the value cannot be read.
std::vector<std::string> ReadList(const char* name) {
  std::vector<std::string> list;
  CRegistry key;
  if (key.OpenKey(SettingsCollection, "hmpro", kRootPath, false)) {
    key.QueryValue(name, list);
    key.CloseKey();
  }
  return list;
}

// Replaces every entry that is exactly `from` with `to`; true when one was.
bool ReplaceEntry(std::vector<std::string>& list, const std::string& from, const std::string& to) {
  bool changed = false;
  for (std::string& entry : list)
    if (entry == from) {
      entry = to;
      changed = true;
    }
  return changed;
}

}  // namespace

std::string DefaultRulesFolder() { return RulesFolder(); }

std::string RuleItem::RatingText() const { return tw::StrFormatC("%.1f", rating / 10.0); }

RuleListModel::RuleListModel(std::string rulesFolder) : m_folder(std::move(rulesFolder)) {}

void RuleListModel::LoadRuleFile(const std::string& path, bool user, const std::vector<std::string>& disabled,
                                 std::vector<RuleItem>& found) {
  // Binary read; the "e" asks for close-on-exec where the C library supports it.
  FILE* file = std::fopen(path.c_str(), "rbe");
  // A missing or unreadable file adds no items and is not an error.
  if (!file) return;
  // An exception from the reader ends this file's reading: the items found before it stay in
  // found, and the file is still closed.
  try {
    RuleFileReader input(file);
    std::string line, name;
    int weight = 0;
    while (input.Next(line)) {
      // Lines that do not start a rule are skipped; the weight from the rule's start is the rating
      // unless "/priority" holds one.
      if (!ReadRuleStart(line, name, weight)) continue;
      RuleItem item;
      item.name = name;
      item.rating = weight;
      item.user = user;
      // The disabled mark matches the name exactly, letter case included, unlike Find.
      item.disabled = std::find(disabled.begin(), disabled.end(), name) != disabled.end();
      found.push_back(std::move(item));
    }
  } catch (...) {
  }
  std::fclose(file);
}

void RuleListModel::Load() {
  std::vector<std::string> disabled = ReadList("DisabledRules");
  std::vector<std::string> order = ReadList("RuleOrder");
  std::vector<RuleItem> found;
  // System rules go in first and user rules after them, so a user rule is met later in the merge
  // below and takes the place of a system rule whose name differs at most in letter case.
  LoadRuleFile(SystemPath(), false, disabled, found);
  LoadRuleFile(UserPath(), true, disabled, found);

  // The weights as one snapshot, by upper-case escaped name.
  std::map<std::string, unsigned> weights;
  bool havePriority = false;
  {
    CRegistry priority;
    std::vector<std::pair<std::string, unsigned>> values;
    // havePriority is false when the key cannot be opened or its values cannot be read; then each
    // rule keeps its file weight.
    havePriority = priority.OpenKey(SettingsCollection, "hmpro", kPriorityPath, false) && priority.QueryValues(values);
    if (priority.isOpen()) priority.CloseKey();
    // For duplicate names std::map::insert keeps the first value read.
    weights.insert(values.begin(), values.end());
  }
  // Placeholders for the ordered names; a rule found later takes the
  // place of the item of its name (a user rule that of a system rule of
  // the same name); placeholders left over are names no file holds.
  std::vector<RuleItem> items;
  std::vector<bool> placeholder;
  for (const std::string& name : order) {
    RuleItem item;
    item.name = name;
    items.push_back(item);
    placeholder.push_back(true);
  }
  for (RuleItem& rule : found) {
    if (havePriority) {
      auto weight = weights.find(tw::UpperCopy(EscapeName(rule.name)));
      // A stored weight above kMaxRating is cut down to 100; being unsigned, it cannot be below 0.
      if (weight != weights.end()) rule.rating = int(std::min<unsigned>(weight->second, unsigned(kMaxRating)));
    }
    size_t i = 0;
    while (i < items.size() && !tw::EqualsNoCase(items[i].name, rule.name)) ++i;
    if (i < items.size()) {
      items[i] = rule;
      placeholder[i] = false;
    } else {
      items.push_back(rule);
      placeholder.push_back(false);
    }
  }
  // Slots left as placeholders are ordered names no file holds, and they are dropped here.
  m_items.clear();
  for (size_t i = 0; i < items.size(); ++i)
    if (!placeholder[i]) m_items.push_back(std::move(items[i]));
  m_modified = false;
}

bool RuleListModel::Save() {
  bool ok = true;
  {
    CRegistry priority;
    // "/priority" is written first; if it fails, ok is false but the order and the disabled marks
    // are still attempted.
    if (priority.CreateKey(SettingsCollection, "hmpro", kPriorityPath, true)) {
      // The whole set at once: the filter may read it meanwhile.
      std::vector<std::pair<std::string, unsigned>> weights;
      weights.reserve(m_items.size());
      for (const RuleItem& item : m_items) weights.emplace_back(EscapeName(item.name), unsigned(item.rating));
      ok = priority.ReplaceValues(weights) && ok;
      ok = priority.CloseKey() && ok;
    } else {
      ok = false;
    }
  }
  std::vector<std::string> order, disabled;
  for (const RuleItem& item : m_items) {
    order.push_back(item.name);
    if (item.disabled) disabled.push_back(item.name);
  }
  CRegistry root;
  // Without the root key nothing more is written, and false is returned.
  if (!root.CreateKey(SettingsCollection, "hmpro", kRootPath, true)) return false;
  ok = root.SetValue("RuleOrder", order) && ok;
  ok = root.SetValue("DisabledRules", disabled) && ok;
  ok = root.CloseKey() && ok;
  // The modified flag is cleared only when every write succeeded.
  if (ok) m_modified = false;
  return ok;
}

int RuleListModel::Find(const std::string& name) const {
  for (size_t i = 0; i < m_items.size(); ++i)
    if (tw::EqualsNoCase(m_items[i].name, name)) return int(i);
  return -1;
}

void RuleListModel::ToggleEnabled(int index) {
  if (index < 0 || index >= int(m_items.size())) return;
  m_items[index].disabled = !m_items[index].disabled;
  m_modified = true;
}

// The step is refused, not clamped: a rating of 95 with a step of +10 would give 105, so it stays
// 95 and false is returned.
bool RuleListModel::StepRating(int index, int step) {
  if (index < 0 || index >= int(m_items.size())) return false;
  int next = m_items[index].rating + step;
  if (next < kMinRating || next > kMaxRating) return false;
  m_items[index].rating = next;
  m_modified = true;
  return true;
}

void RuleListModel::ApplyEdit(int index, int rating, bool enabled) {
  if (index < 0 || index >= int(m_items.size())) return;
  // Unlike StepRating, an out-of-range value is clamped; 120 is stored as 100.
  m_items[index].rating = std::clamp(rating, kMinRating, kMaxRating);
  m_items[index].disabled = !enabled;
  m_modified = true;
}

bool RuleListModel::StoreEdit(int index) {
  if (index < 0 || index >= int(m_items.size())) return false;
  const RuleItem& item = m_items[index];
  bool ok = false;
  {
    CRegistry root;
    if (root.CreateKey(SettingsCollection, "hmpro", kRootPath, true)) {
      std::vector<std::string> disabled;
      root.QueryValue("DisabledRules", disabled);
      auto at = std::find(disabled.begin(), disabled.end(), item.name);
      // Only this item's entry of the stored list changes, and it is written only when the stored
      // mark differs; the other entries stay as stored, not as the list has them.
      ok = true;
      if (item.disabled && at == disabled.end()) {
        disabled.push_back(item.name);
        ok = root.SetValue("DisabledRules", disabled);
      } else if (!item.disabled && at != disabled.end()) {
        disabled.erase(std::remove(disabled.begin(), disabled.end(), item.name), disabled.end());
        ok = root.SetValue("DisabledRules", disabled);
      }
      ok = root.CloseKey() && ok;
    }
  }
  // The rating is written even when the disabled list could not be, but ok then stays false and
  // false is returned.
  CRegistry priority;
  if (!priority.CreateKey(SettingsCollection, "hmpro", kPriorityPath, true)) return false;
  ok = priority.SetValue(EscapeName(item.name).c_str(), unsigned(item.rating)) && ok;
  return priority.CloseKey() && ok;
}

std::string RuleListModel::NewRuleName() const {
  // The loop ends because Find can reject only as many names as there are items; with "<New user
  // rule #1>" present, "#2" is returned.
  for (int n = 1;; ++n) {
    std::string name = tw::StrFormatC("<New user rule #%d>", n);
    if (Find(name) < 0) return name;
  }
}

std::string RuleListModel::CopyName(const std::string& source) const {
  for (int n = 1;; ++n) {
    std::string name = source + tw::StrFormatC(" - Copy #%d", n);
    if (Find(name) < 0) return name;
  }
}

int RuleListModel::AddNew() {
  RuleItem item;
  item.name = NewRuleName();
  item.rating = kNewRuleRating;
  item.user = true;
  UserRuleFile file(m_folder);
  // The file is written first, and the list gains the item only when that succeeded.
  if (file.Append(item.name) != RuleFileResult::Done) {
    m_error = file.lastError();
    return -1;
  }
  m_items.push_back(std::move(item));
  m_modified = true;
  return int(m_items.size()) - 1;
}

int RuleListModel::Copy(int index) {
  if (index < 0 || index >= int(m_items.size())) return -1;
  const RuleItem& source = m_items[index];
  RuleItem item = source;
  item.name = CopyName(source.name);
  item.user = true;
  UserRuleFile file(m_folder);
  // The body is taken from the file the source item was loaded from.
  if (file.CopyFrom(source.user ? UserPath() : SystemPath(), source.name, item.name) != RuleFileResult::Done) {
    m_error = file.lastError();
    return -1;
  }
  m_items.push_back(std::move(item));
  m_modified = true;
  return int(m_items.size()) - 1;
}

RuleListModel::RenameResult RuleListModel::Rename(int index, const std::string& newName) {
  if (index < 0 || index >= int(m_items.size())) return RenameResult::Failed;
  RuleItem& item = m_items[index];
  if (!item.user) return RenameResult::NotUser;
  std::string name(tw::TrimmedView(newName, kBlanks));
  if (name.empty()) return RenameResult::Empty;
  // The comparison is exact, so a change of letter case alone goes on; Find then returns this item
  // itself, which the next check allows.
  if (name == item.name) return RenameResult::Unchanged;
  int other = Find(name);
  if (other >= 0 && other != index) {
    m_error = kExistsText;
    return RenameResult::Exists;
  }
  UserRuleFile file(m_folder);
  if (file.Rename(item.name, name) != RuleFileResult::Done) {
    m_error = file.lastError();
    return RenameResult::Failed;
  }
  // The stored settings follow the file now: they name the rule.
  {
    CRegistry root;
    // Failures here are ignored: once the file is renamed the result is Renamed.
    if (root.OpenKey(SettingsCollection, "hmpro", kRootPath, true)) {
      std::vector<std::string> order, disabled;
      root.QueryValue("RuleOrder", order);
      root.QueryValue("DisabledRules", disabled);
      if (ReplaceEntry(order, item.name, name)) root.SetValue("RuleOrder", order);
      if (ReplaceEntry(disabled, item.name, name)) root.SetValue("DisabledRules", disabled);
      root.CloseKey();
    }
    CRegistry priority;
    if (priority.OpenKey(SettingsCollection, "hmpro", kPriorityPath, true)) {
      unsigned value = 0;
      std::string oldValue = EscapeName(item.name);
      std::string newValue = EscapeName(name);
      // The new name first: a reader meanwhile finds the weight under one
      // name or both, never under none.
      if (priority.QueryValue(oldValue.c_str(), value)) {
        priority.SetValue(newValue.c_str(), value);
        // The old value is deleted only when the escaped names differ by more than letter case.
        if (!tw::EqualsNoCase(oldValue, newValue)) priority.DeleteValue(oldValue.c_str());
      }
      priority.CloseKey();
    }
  }
  // The item takes the new name only after the file and the settings used the old one to find it.
  item.name = name;
  return RenameResult::Renamed;
}

bool RuleListModel::Delete(int index) {
  // A system rule is refused without touching the file.
  if (index < 0 || index >= int(m_items.size()) || !m_items[index].user) return false;
  UserRuleFile file(m_folder);
  if (file.Delete(m_items[index].name) != RuleFileResult::Done) {
    m_error = file.lastError();
    return false;
  }
  m_items.erase(m_items.begin() + index);
  m_modified = true;
  return true;
}

bool RuleListModel::Move(int from, int before) {
  int count = int(m_items.size());
  if (from < 0 || from >= count || before < 0 || before >= count || from == before || before == from + 1)
    return false;
  RuleItem item = std::move(m_items[from]);
  m_items.erase(m_items.begin() + from);
  // After the erase, items behind from shift down one place; for [A, B, C, D], Move(0, 2) inserts
  // at 1 and gives [B, A, C, D], while Move(3, 1) gives [A, D, B, C].
  if (before > from) --before;
  m_items.insert(m_items.begin() + before, std::move(item));
  m_modified = true;
  return true;
}
