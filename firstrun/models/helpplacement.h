// Where the wizard and its help window stand on the screen: side by side,
// so that the help never covers the wizard's page nor hides under it.
#pragma once

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;

  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool Overlaps(const ScreenRect& o) const {
    return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom();
  }
};

struct SideBySide {
  ScreenRect wizard;
  ScreenRect help;
};

// The space between the two windows, room for a window manager's borders.
inline constexpr int kHelpGap = 8;
// The narrowest help window worth showing: a column of the page's text.
inline constexpr int kHelpLeastWidth = 200;

// The wizard keeps its size; the help window keeps its size as far as the
// area lets it, narrowed to the room beside the wizard (not below
// kHelpLeastWidth). The pair is centred across the work area, the wizard
// on the left, their tops level. Only an area narrower than the wizard and
// the least help window together lets them overlap.
SideBySide PlaceSideBySide(const ScreenRect& wizard, const ScreenRect& help, const ScreenRect& area);
