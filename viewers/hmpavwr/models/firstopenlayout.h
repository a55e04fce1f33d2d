// The window's first-open size from what its texts measure in the font the
// machine draws with: the area pane as wide as its widest label (day labels
// included, at their depth), the Date column as wide as a date with its
// time, and the window as wide as both panes need, within the screen.
#pragma once

#include <vector>

#include "archiveviewersettings.h"

namespace avwr {

// A label of the area tree: how deep its node is (the root 0) and how wide
// its text draws.
struct LabelExtent {
  int depth = 0;
  int width = 0;
};

// Where the tree draws a node's text: depth d starts at textX + d * indent
// from the pane's left edge.
struct TreeTextPlace {
  int textX = 0;
  int indent = 0;
};

// What the window adds around its panes and columns.
struct WindowFrame {
  int cellPadding = 0;   // a list cell's room beside its text
  int paneMargin = 0;    // room right of the widest label
  int chrome = 0;        // frame borders, the sash and the list's scroll bar
  int screenWidth = 0;   // the widest the window may be (0: no limit)
};

// The narrowest From, To or Subject column a narrow screen leaves.
inline constexpr int kNarrowestColumn = 40;

// The first-open pane width, Date width and window width (at least the
// defaults of settings), written into settings; on a screen narrower than
// that, the window takes the screen's width and From, To and Subject
// narrow alike so that all four columns show.
void FitFirstOpen(ArchiveViewerSettings& settings, const std::vector<LabelExtent>& labels, TreeTextPlace place,
                  int dateTextWidth, const WindowFrame& frame);

}  // namespace avwr
