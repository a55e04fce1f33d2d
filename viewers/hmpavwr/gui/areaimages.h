// The area tree's pictures: eleven images of 24 by 18 pixels (0 a folder,
// 3 the pending queue, 6 to 10 the rating bands' archives from the best
// band to the worst), drawn here with green as the transparent colour.
#pragma once

#include <memory>

#include <wx/imaglist.h>

namespace avwr {

inline constexpr int kAreaImageCount = 11;
inline constexpr int kAreaImageWidth = 24;
inline constexpr int kAreaImageHeight = 18;

std::unique_ptr<wxImageList> MakeAreaImages();

}  // namespace avwr
