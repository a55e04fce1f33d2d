// Placing the wizard and its help window side by side.
#include "helpplacement.h"

#include <algorithm>

// The help keeps its width while the room beside the wizard allows it, else it narrows to that
// room but never below 200. E.g. area 1000, wizard 700: room 292, so a 400-wide help becomes 292;
// with room 100 it becomes 200.
SideBySide PlaceSideBySide(const ScreenRect& wizard, const ScreenRect& help, const ScreenRect& area) {
  SideBySide out;
  out.wizard.width = wizard.width;
  out.wizard.height = wizard.height;
  const int room = area.width - wizard.width - kHelpGap;
  out.help.width = std::max(std::min(help.width, room), std::min(help.width, kHelpLeastWidth));
  out.help.height = std::min(help.height, area.height);

  const int total = wizard.width + kHelpGap + out.help.width;
  out.wizard.x = area.x + std::max(0, (area.width - total) / 2);
  // Pulled back left if it would pass the area's right edge, then kept from going left of the
  // area.
  out.help.x = std::min(out.wizard.right() + kHelpGap, area.right() - out.help.width);
  out.help.x = std::max(out.help.x, area.x);

  out.wizard.y = area.y + std::max(0, (area.height - std::max(wizard.height, out.help.height)) / 2);
  out.help.y = std::clamp(out.wizard.y, area.y, std::max(area.y, area.bottom() - out.help.height));
  return out;
}
