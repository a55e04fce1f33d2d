// The configuration sheet's model: its pages in their fixed order with the
// help topic of each, where the sheet stands on the screen, and the event
// that ends it from outside.
#pragma once

#include <string>
#include <vector>

// The sheet's pages, in the order the tabs show them.
enum class SheetPage { Rules, Settings, Patterns, Words, Rating, About };

struct SheetPageInfo {
  SheetPage page;
  const char* title;
  int helpTopic;  // context help of the page
};

// The page list; a page that later work adds or replaces changes its row
// here and its factory in the window code, nothing else.
const std::vector<SheetPageInfo>& FilterSheetPages();
// The help topic of the page at index (the About page's for an index out
// of range).
int HelpTopicForPage(int index);

// "MainPosX" and "MainPosY" of key "hmpro": where the sheet stood when it
// was last hidden.
class SheetPosition {
 public:
  static constexpr int kDefault = 50;
  // False when the key cannot be opened (the sheet stays where it is).
  static bool Load(int& x, int& y);
  static bool Store(int x, int y);
};

// The event that closes an open sheet from outside without writing
// settings: "Hollowmere-{…}-Exit". Here an event exists only while a
// process holds it, so the open sheet holds it for anyone who wants to
// close it.
std::string OutsideStopEventName();
