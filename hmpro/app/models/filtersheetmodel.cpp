// The configuration sheet's page table, stored position and outside stop
// event name.
#include "filtersheetmodel.h"

#include "appvalues.h"
#include "registry.h"

// Built once on the first call; the row order is the tab order, so HelpTopicForPage's index is a
// tab index.
const std::vector<SheetPageInfo>& FilterSheetPages() {
  static const std::vector<SheetPageInfo> pages = {
      {SheetPage::Rules, "Rules", 105},   {SheetPage::Settings, "Settings", 113},
      {SheetPage::Patterns, "Patterns", 104}, {SheetPage::Words, "Words", 106},
      {SheetPage::Rating, "Rating", 114}, {SheetPage::About, "About", 110},
  };
  return pages;
}

int HelpTopicForPage(int index) {
  const auto& pages = FilterSheetPages();
  // An index out of range falls back to the last row, About.
  if (index < 0 || index >= static_cast<int>(pages.size())) return pages.back().helpTopic;
  return pages[index].helpTopic;
}

bool SheetPosition::Load(int& x, int& y) {
  CRegistry key;
  if (!key.OpenKey(SettingsCollection, "hmpro", "/", true)) return false;
  // Each missing coordinate falls back to 50 on its own, so a stored X can pair with a default Y.
  if (!key.QueryValue("MainPosX", x)) x = kDefault;
  if (!key.QueryValue("MainPosY", y)) y = kDefault;
  key.CloseKey();
  return true;
}

bool SheetPosition::Store(int x, int y) {
  CRegistry key;
  if (!key.OpenKey(SettingsCollection, "hmpro", "/", true)) return false;
  bool ok = key.SetValue("MainPosX", x);
  // Both values and the close are attempted even after a failure; any failure makes the result
  // false.
  ok = key.SetValue("MainPosY", y) && ok;
  return key.CloseKey() && ok;
}

std::string OutsideStopEventName() { return std::string("Hollowmere-") + kProductGuid + "-Exit"; }
