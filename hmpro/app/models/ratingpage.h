// The Rating page's settings: the four inner band borders ("Rating1" to
// "Rating4", tenths) and the captions of the five band buttons, which sum
// up each band's actions.
#pragma once

#include <array>
#include <string>

#include "bandgraph.h"

// The caption of a band's button from its three main actions.
std::string ActionCaption(bool allowThrough, bool modifySubject, bool archive);

class RatingPageModel {
 public:
  static constexpr unsigned kDefaultTenths[kBandCount - 1] = {20, 40, 60, 80};

  // Reads "Rating1".."Rating4" of key "hmpro" into the graph's borders 0-3.
  // False when the key cannot be opened (the graph keeps its borders).
  bool Load(BandGraphModel& graph);
  // The page's OK: writes the borders that differ from what Load read, so
  // confirming an unchanged page writes nothing. False when a write failed.
  bool Save(const BandGraphModel& graph);
  // Which of borders 0-3 differ from what Load read.
  std::array<bool, kBandCount - 1> Changed(const BandGraphModel& graph) const;

  // A band's button caption from its stored "AllowThrough%d", "Subject%d"
  // and "Archive%d" (each true when missing).
  static std::string CaptionForBand(int band);

 private:
  std::array<unsigned, kBandCount - 1> m_read{20, 40, 60, 80};
};
