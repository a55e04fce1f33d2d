// The area tree's and the message list's pictures: eleven images of 24 by
// 18 pixels (0 a folder, 2 a message, 3 the pending queue, 10 down to 6
// the rating bands' archives from band 1 to band 5, each in its band's
// colour), drawn here in the colours of AreaImageFill.
#pragma once

#include <memory>

#include <wx/imaglist.h>

namespace avwr {

inline constexpr int kAreaImageCount = 11;
inline constexpr int kAreaImageWidth = 24;
inline constexpr int kAreaImageHeight = 18;

std::unique_ptr<wxImageList> MakeAreaImages();

}  // namespace avwr
