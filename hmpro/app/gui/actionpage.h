// CActionPageV2: the Rating page of the configuration sheet: the band
// graph and one coloured button per band that opens its Actions dialog.
#pragma once

#include <array>

#include "ccsdialogs.h"
#include "ratingpage.h"

class BandButton;
class RatingGraphCtrl;

enum ActionPageControl {
  IDC_RATING_GRAPH = 2068,
  IDC_BAND1 = 2070,  // to IDC_BAND1 + 4 for band 5
};

class CActionPageV2 : public CCSPropertyPage {
 public:
  static constexpr const char* kIntroduction =
      "Hollowmere has five rating bandings. Drag the borders in the graphic to adjust the banding levels. Click "
      "the matching color button to change a bands actions.";

  explicit CActionPageV2(CCSPropertySheet& sheet);
  void InitPage() override;
  void OnOK() override;
  void OnContextHelp() override { sheet().OnContextHelp(); }

 private:
  void UpdateActionCaption(int band);
  void UpdateActionButtons();
  // Runs band's Actions dialog, then refreshes its caption.
  void OnAction(int band, wxWindow* parent);

  RatingPageModel m_model;
  RatingGraphCtrl* m_graph;
  std::array<BandButton*, kBandCount> m_buttons{};
};
