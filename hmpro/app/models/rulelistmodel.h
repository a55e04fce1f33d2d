// The Rules page's model: every rule of "system.jqr" and "user.jqr" in the
// filter's running order, each with its enabled mark and its rating, and
// what the page's buttons do to the list, to "user.jqr" and, on OK, to the
// settings "RuleOrder", "DisabledRules" and "/priority".
#pragma once

#include <string>
#include <vector>

#include "userrulefile.h"

// The rules folder of the data folder ("<DataRoot>/rules").
std::string DefaultRulesFolder();

// One row of the list.
struct RuleItem {
  std::string name;  // decoded
  int rating = 50;   // tenths, 0 to 100
  bool disabled = false;
  bool user = false;

  // The row's icon and item data: bit 0 disabled, bit 1 user rule.
  int Icon() const { return (disabled ? 1 : 0) | (user ? 2 : 0); }
  // "%.1f" of the rating.
  std::string RatingText() const;
};

// The repeat of a held mouse button on the rating column: a step at the
// press, another after kFirstDelayMs, then at intervals that start at
// kStartMs and shrink by kShrinkMs per tick while they are kShrinkFloorMs
// or more (150, 137, ..., 33, 20, 20, ...).
class RatingRepeat {
 public:
  static constexpr int kFirstDelayMs = 500;
  static constexpr int kStartMs = 150;
  static constexpr int kShrinkMs = 13;
  static constexpr int kShrinkFloorMs = 26;

  // A press: the delay before the first repeat.
  int Start() {
    m_interval = kStartMs;
    return kFirstDelayMs;
  }
  // A tick: the delay before the next one.
  int Next() {
    int delay = m_interval;
    if (m_interval >= kShrinkFloorMs) m_interval -= kShrinkMs;
    return delay;
  }

 private:
  int m_interval = kStartMs;
};

class RuleListModel {
 public:
  static constexpr int kMinRating = 0, kMaxRating = 100;  // tenths
  static constexpr int kNewRuleRating = 50;
  static constexpr const char* kExistsText = "Rule of that name already exists";

  // The rules folder: "<DataRoot>/rules".
  explicit RuleListModel(std::string rulesFolder);

  // Fills the list: the names of "RuleOrder" that a file holds, in that
  // order, then the other rules in file order (system, then user); the
  // disabled marks from "DisabledRules" and the ratings from "/priority"
  // (else the file's weight).
  void Load();
  // The page's OK: "/priority" rewritten with every rating, "RuleOrder"
  // and "DisabledRules" from the list. False when the settings could not
  // be written.
  bool Save();

  const std::vector<RuleItem>& items() const { return m_items; }
  // The item of that name without regard to letter case; -1 when none.
  int Find(const std::string& name) const;

  void ToggleEnabled(int index);
  // Adds step tenths to the rating when the result lies in 0..100; false
  // (the rating stays) otherwise.
  bool StepRating(int index, int step);
  // The rule code dialog's OK: rating (clamped) and enabled mark.
  void ApplyEdit(int index, int rating, bool enabled);
  // After the dialog's OK, the item's rating and enabled mark stored at
  // once in "/priority" and "DisabledRules", as its text is: a sheet
  // cancelled afterwards keeps them together. False when the settings
  // could not be written.
  bool StoreEdit(int index);

  // "<New user rule #n>" with the smallest n from 1 that no item has.
  std::string NewRuleName() const;
  // "<name> - Copy #n" likewise.
  std::string CopyName(const std::string& source) const;

  // New: appends an enabled user rule rated 5.0 to the list and to
  // "user.jqr". The new item's index, or -1 when the file could not be
  // written (the list is unchanged; lastError says why).
  int AddNew();
  // Copy of the item: a user rule with its enabled mark and rating, whose
  // body is copied into "user.jqr". The new index or -1.
  int Copy(int index);

  enum class RenameResult { Renamed, Unchanged, Empty, Exists, NotUser, Failed };
  // Renames a user rule (the name trimmed of blanks at both ends): in
  // "user.jqr" and at once in the stored "RuleOrder", "DisabledRules" and
  // "/priority", so that a sheet cancelled afterwards leaves the renamed
  // rule its place, mark and rating.
  RenameResult Rename(int index, const std::string& newName);

  // Removes a user rule from "user.jqr" and the list; false for a system
  // rule or a failed write (lastError).
  bool Delete(int index);

  // Moves the item to stand before item `before` (an index of the list as
  // it is now); false when nothing moves.
  bool Move(int from, int before);

  bool modified() const { return m_modified; }
  const std::string& lastError() const { return m_error; }
  std::string SystemPath() const { return m_folder + "/system.jqr"; }
  std::string UserPath() const { return m_folder + "/user.jqr"; }

 private:
  void LoadRuleFile(const std::string& path, bool user, const std::vector<std::string>& disabled,
                    std::vector<RuleItem>& found);

  std::string m_folder;
  std::vector<RuleItem> m_items;
  bool m_modified = false;
  std::string m_error;
};
