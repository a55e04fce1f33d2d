// The pictures of the area tree and the message list as data: the image
// every message row shows, and the fill colour of each image, a rating
// band's area in the colour the Rating page's graph gives that band.
#pragma once

#include "bandgraph.h"

namespace avwr {

// The image every row of the message list shows (a message).
inline constexpr int kMessageImage = 2;

// The fill colour of image 0 to 10 of the strip: a band's area image
// (BandOfAreaIcon) has that band's colour, 1 green through 5 red.
BandColour AreaImageFill(int image);

}  // namespace avwr
