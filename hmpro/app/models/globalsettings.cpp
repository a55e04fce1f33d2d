// GlobalSettingsModel: reads and writes the Settings page's values.
#include "globalsettings.h"

#include <algorithm>

#include "appvalues.h"
#include "eventlog.h"
#include "loginseparator.h"
#include "registry.h"

// The order here is the box's order and the index SeparatorSelection returns.
const std::vector<std::string>& GlobalSettingsModel::SeparatorItems() {
  // No "$": it starts "$APOP" and "$MSN" in the login name.
  static const std::vector<std::string> items = {"@", "?", "#", "&", "%", "~", "/", "\\"};
  return items;
}

// The index is the value stored as "Logging": 0 is detailed with protocol, 2 is errors only.
const std::vector<std::string>& GlobalSettingsModel::LoggingItems() {
  static const std::vector<std::string> items = {"Detailed with protocol", "Detailed", "Errors only"};
  return items;
}

void GlobalSettingsModel::Load() {
  CRegistry key;
  if (key.OpenKey(SettingsCollection, "hmpro", "/", true)) {
    Values& v = m_values;
    key.QueryValue("Tidy", v.tidy);
    key.QueryValue("TidyDays", v.tidyDays);
    key.QueryValue(kMaxSpamSizeSetting.name, v.maxSpamSize);
    key.QueryValue("Logging", v.logging);
    key.QueryValue("TidyLogs", v.tidyLogs);
    key.QueryValue("TidyLogDays", v.tidyLogDays);
    key.QueryValue("PopupStatus", v.popupStatus);
    key.QueryValue(kSeparatorCharSetting.name, v.separatorChar);
    key.QueryValue("CollectionReport", v.collectionReport);
    key.QueryValue(kListenPortSetting.name, v.listenPort);
    key.QueryValue("MaxCollectionTime", v.maxCollectionTime);
    key.CloseKey();
  }
  // Taken even when the key does not open, so the default then counts as the port read; Clamp and
  // Save compare against it.
  m_portRead = m_values.listenPort;
}

std::string GlobalSettingsModel::SeparatorText() const {
  return std::string(1, SeparatorFromSetting(static_cast<int>(m_values.separatorChar)));
}

// -1 when the session uses a character outside the list.
int GlobalSettingsModel::SeparatorSelection() const {
  const auto& items = SeparatorItems();
  const std::string shown = SeparatorText();
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == shown) return static_cast<int>(i);
  return -1;
}

bool GlobalSettingsModel::SetSeparatorText(const std::string& utf8) {
  // Only the first byte is judged and kept: "@x" stores '@', and a multibyte character's lead byte
  // lies outside printable ASCII and is refused.
  if (utf8.empty() || !IsUsableSeparator(static_cast<unsigned char>(utf8[0]))) return false;
  m_values.separatorChar = static_cast<unsigned char>(utf8[0]);
  return true;
}

std::string GlobalSettingsModel::SeparatorRefusedText(const std::string& utf8) const {
  std::string shown = SeparatorText();
  if (utf8.empty())
    return "The separator character cannot be empty. It stays \"" + shown + "\".";
  return "\"" + utf8 + "\" cannot separate the user name from the server in a login name. The separator "
         "stays \"" + shown + "\".";
}

GlobalSettingsModel::PortEntryResult GlobalSettingsModel::ReadPortText(const std::string& text, int previous) {
  // Only spaces and tabs are trimmed; the note below quotes the untrimmed text.
  size_t start = text.find_first_not_of(" \t"), end = text.find_last_not_of(" \t");
  std::string digits = start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
  // At most six digits: a longer run is out of range whatever it holds.
  if (!digits.empty() && digits.size() <= 6 && digits.find_first_not_of("0123456789") == std::string::npos) {
    const int value = std::stoi(digits);
    // Six digits keep stoi from overflowing. "-5" fails the digit test; "0" or a number above
    // kPortMax is taken only when it equals previous, which keeps a stored out-of-range port.
    if (kListenPortSetting.InRange(value) || value == previous) return {PortEntry::Taken, value, ""};
  }
  return {PortEntry::Restored, previous,
          "\"" + text + "\" is no port number from " + std::to_string(kPortMin) + " to " + std::to_string(kPortMax) +
              ": the port stays " + std::to_string(previous) + "."};
}

void GlobalSettingsModel::Clamp() {
  Values& v = m_values;
  // Example: tidyDays 0 becomes 1 and 1500 becomes 999.
  v.tidyDays = std::clamp(v.tidyDays, kDaysMin, kDaysMax);
  v.tidyLogDays = std::clamp(v.tidyLogDays, kDaysMin, kDaysMax);
  // A stored port outside the range stays until the user changes it.
  if (v.listenPort != m_portRead) v.listenPort = std::clamp(v.listenPort, kPortMin, kPortMax);
  v.maxSpamSize = std::clamp(v.maxSpamSize, kSizeMin, kSizeMax);
}

// The separator goes out as the code of a signed char: 64 for '@' stays 64, while a loaded value
// of 200 is written as -56.
std::vector<std::pair<const char*, int>> GlobalSettingsModel::WriteList() const {
  const Values& v = m_values;
  return {{"Tidy", v.tidy},
          {"TidyDays", v.tidyDays},
          {kMaxSpamSizeSetting.name, v.maxSpamSize},
          {"Logging", v.logging},
          {"TidyLogs", v.tidyLogs},
          {"TidyLogDays", v.tidyLogDays},
          {"PopupStatus", v.popupStatus},
          {kSeparatorCharSetting.name, static_cast<int>(static_cast<signed char>(v.separatorChar & 0xff))},
          {"CollectionReport", v.collectionReport},
          {kListenPortSetting.name, v.listenPort},
          {"MaxCollectionTime", v.maxCollectionTime}};
}

GlobalSettingsModel::SaveResult GlobalSettingsModel::Save() {
  // Clamping first makes WriteList hand out the clamped values.
  Clamp();
  // The log mask changes for this process before the write, so it holds even when the write below
  // fails.
  CEventLog::SetLogging(LogMaskForSetting(static_cast<unsigned long>(m_values.logging)));
  CRegistry key;
  if (!key.CreateKey(SettingsCollection, "hmpro", "/", true)) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to save the global settings");
    return SaveResult::Failed;
  }
  bool ok = true;
  // ok sits after && so every SetValue runs even after one fails.
  for (const auto& [name, value] : WriteList()) ok = key.SetValue(name, value) && ok;
  ok = key.CloseKey() && ok;
  if (!ok) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to save the global settings");
    return SaveResult::Failed;
  }
  // Compared with the port read by Load, not with the last value saved.
  return m_values.listenPort != m_portRead ? SaveResult::SavedPortChanged : SaveResult::Saved;
}
