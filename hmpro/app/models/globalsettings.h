// The Settings page's model: the global settings of key "hmpro", read when
// the page opens and written, clamped and in a fixed order, when the sheet
// is confirmed. The page's widgets only show these values.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "settingfacts.h"

class GlobalSettingsModel {
 public:
  // The values, with the defaults a page starts from.
  struct Values {
    int tidy = 0;
    int tidyDays = 7;
    int maxSpamSize = kMaxSpamSizeSetting.defaultValue;  // kilobytes
    int logging = 0;       // index into LoggingItems()
    int tidyLogs = 0;
    int tidyLogDays = 7;
    int popupStatus = 1;
    unsigned separatorChar = static_cast<unsigned char>(kSeparatorCharSetting.defaultValue);
    // On when the setting is missing, as the session takes it: a page
    // that showed it off would turn the reports off on OK.
    int collectionReport = 1;
    int listenPort = kListenPortSetting.defaultValue;
    int maxCollectionTime = 0;  // seconds, 0 for no limit
  };

  // Ranges of the spin controls; the first three are also the clamps on OK
  // (the port's only when the user changed it).
  static constexpr int kPortMin = kListenPortSetting.lowest, kPortMax = kListenPortSetting.highest;
  static constexpr int kSizeMin = kMaxSpamSizeSetting.lowest, kSizeMax = kMaxSpamSizeSetting.highest;
  static constexpr int kDaysMin = 1, kDaysMax = 999;
  static constexpr int kCollectionTimeMin = 0, kCollectionTimeMax = 600;

  static constexpr const char* kPortChangeText =
      "Port change will not take effect\nuntil you restart Hollowmere Pro";

  // The separator box's items (those a session can use) and the logging
  // list's items (index = value).
  static const std::vector<std::string>& SeparatorItems();
  static const std::vector<std::string>& LoggingItems();

  // Reads the key; a missing key or value keeps the default. Remembers the
  // port read.
  void Load();

  Values& values() { return m_values; }
  const Values& values() const { return m_values; }
  int portRead() const { return m_portRead; }

  // The separator the box shows: the one a session uses for the stored
  // value (the stored character itself whenever a session can use it, in
  // the list or not).
  std::string SeparatorText() const;
  // The separator item that is exactly SeparatorText(); -1 when none.
  int SeparatorSelection() const;
  // The separator box's text on OK: the code of its first character (a
  // signed char) when a session can use it. Otherwise (empty, a blank,
  // ':', '$', anything outside printable ASCII) the stored value stays and
  // the result is false.
  bool SetSeparatorText(const std::string& utf8);
  // What the page says when SetSeparatorText refused the text.
  std::string SeparatorRefusedText(const std::string& utf8) const;

  // How the port field's text is taken.
  enum class PortEntry { Taken, Restored };
  struct PortEntryResult {
    PortEntry entry;
    int port;
    std::string note;  // what the page tells the user ("" when Taken)
  };
  // The port field's text: a whole number from kPortMin to kPortMax
  // (blanks around it allowed) is taken, and so is `previous` itself (a
  // stored port above the range stays until the user changes it). Any
  // other text (letters, blanks, "0", "32001") gives back `previous`
  // (Restored, with a note that says so).
  static PortEntryResult ReadPortText(const std::string& text, int previous);

  enum class SaveResult { Failed, Saved, SavedPortChanged };
  // The page's OK: clamps (the port only when it differs from the one
  // read), sets the event log's mask at once, writes the values in
  // WriteList's order. SavedPortChanged when the port differs
  // from the one read (the restart box is due).
  SaveResult Save();
  // Names and values in the order Save writes them (after clamping).
  std::vector<std::pair<const char*, int>> WriteList() const;
  void Clamp();

 private:
  Values m_values;
  int m_portRead = kListenPortSetting.defaultValue;
};
