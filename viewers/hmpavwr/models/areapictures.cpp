// The strip's fill colours: the folders', the message's, the pending
// queue's and the bands' (from the rating graph's colours).
#include "areapictures.h"

#include <iterator>

#include "archivelocation.h"

namespace avwr {

namespace {

// Images 0 to 5: the root and sub-folders, spare folders, a message, the
// pending queue.
constexpr BandColour kFixedFill[] = {
    {240, 200, 80}, {200, 200, 200}, {255, 255, 255}, {90, 140, 230}, {200, 200, 200}, {200, 200, 200},
};
constexpr BandColour kOther = {200, 200, 200};

}  // namespace

BandColour AreaImageFill(int image) {
  if (const int band = BandOfAreaIcon(image)) return BandColourFor(band, BandShade::Enabled);
  if (image >= 0 && image < static_cast<int>(std::size(kFixedFill))) return kFixedFill[image];
  return kOther;
}

}  // namespace avwr
