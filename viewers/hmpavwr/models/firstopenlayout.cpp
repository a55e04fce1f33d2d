// The first-open widths: the widest label's right edge, the date's width
// with the cell's room, and the sum of the panes.
#include "firstopenlayout.h"

#include <algorithm>

namespace avwr {

void FitFirstOpen(ArchiveViewerSettings& settings, const std::vector<LabelExtent>& labels, TreeTextPlace place,
                  int dateTextWidth, const WindowFrame& frame) {
  int widest = 0;
  for (const LabelExtent& l : labels) widest = std::max(widest, place.textX + l.depth * place.indent + l.width);
  const int pane = std::max(static_cast<int>(settings.areaViewWidth), widest + frame.paneMargin);
  settings.areaViewWidth = static_cast<unsigned>(pane);
  settings.dateWidth = std::max(settings.dateWidth, dateTextWidth + frame.cellPadding);
  const int columns = settings.fromWidth + settings.toWidth + settings.subjectWidth + settings.dateWidth;
  int width = std::max(settings.windowW, pane + columns + frame.chrome);
  if (frame.screenWidth > 0 && width > frame.screenWidth) {
    // A screen too narrow for both: From, To and Subject give up room
    // alike, so that all four columns stay in sight with the whole date.
    width = frame.screenWidth;
    const int room = width - pane - frame.chrome - settings.dateWidth;
    const int each = std::max(kNarrowestColumn, room / 3);
    settings.fromWidth = std::min(settings.fromWidth, each);
    settings.toWidth = std::min(settings.toWidth, each);
    settings.subjectWidth = std::min(settings.subjectWidth, each);
  }
  settings.windowW = width;
}

}  // namespace avwr
