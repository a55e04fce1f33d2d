// The pictures' colours: each rating band's area image in the colour the
// Rating page's graph gives that band (band 1 green through band 5 red),
// whatever icon number the proxy registers for it.
#include "areapictures.h"

#include <gtest/gtest.h>

#include "archivelocation.h"

using namespace avwr;

namespace {

bool Same(BandColour a, BandColour b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

}  // namespace

TEST(AreaImageFill, EachBandsImageHasItsRatingGraphColour) {
  struct Row {
    int band;
    BandColour colour;
  };
  const std::vector<Row> rows = {
      {1, {0, 255, 0}}, {2, {192, 255, 0}}, {3, {255, 255, 0}}, {4, {255, 192, 0}}, {5, {255, 0, 0}},
  };
  for (const Row& row : rows) {
    const BandColour fill = AreaImageFill(BandAreaIcon(row.band));
    EXPECT_TRUE(Same(fill, row.colour)) << "band " << row.band << ": " << int(fill.r) << "," << int(fill.g) << ","
                                        << int(fill.b);
    EXPECT_TRUE(Same(fill, BandColourFor(row.band, BandShade::Enabled))) << row.band;
    EXPECT_EQ(BandOfAreaIcon(BandAreaIcon(row.band)), row.band);
  }
  // The other images are no band's.
  for (int image : {0, 1, 2, 3, 4, 5}) EXPECT_EQ(BandOfAreaIcon(image), 0) << image;
}
