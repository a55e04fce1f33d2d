// Drawing the area tree's eleven images.
#include "areaimages.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>

#include "areapictures.h"

namespace avwr {

namespace {

// Where an image shows what lies under it: a colour no image is filled
// with (band 1's green is one).
const wxColour kTransparent(255, 0, 255);

wxBitmap Draw(int image) {
  wxBitmap bmp(kAreaImageWidth, kAreaImageHeight, 24);
  wxMemoryDC dc(bmp);
  dc.SetBackground(wxBrush(kTransparent));
  dc.Clear();
  dc.SetPen(wxPen(wxColour(60, 60, 60)));
  const BandColour fill = AreaImageFill(image);
  dc.SetBrush(wxBrush(wxColour(fill.r, fill.g, fill.b)));
  if (image == 3) {
    // The pending queue: a tray with a letter in it.
    dc.DrawRectangle(3, 8, 18, 8);
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(6, 2, 12, 8);
    dc.DrawLine(6, 2, 12, 7);
    dc.DrawLine(12, 7, 18, 2);
  } else if (image == kMessageImage) {
    // A message.
    dc.DrawRectangle(4, 3, 16, 12);
    dc.DrawLine(4, 3, 12, 10);
    dc.DrawLine(12, 10, 20, 3);
  } else {
    // A folder.
    dc.DrawRectangle(2, 3, 9, 4);
    dc.DrawRectangle(2, 5, 20, 11);
  }
  dc.SelectObject(wxNullBitmap);
  return bmp;
}

}  // namespace

std::unique_ptr<wxImageList> MakeAreaImages() {
  auto list = std::make_unique<wxImageList>(kAreaImageWidth, kAreaImageHeight, true, kAreaImageCount);
  for (int i = 0; i < kAreaImageCount; ++i) list->Add(Draw(i), kTransparent);
  return list;
}

}  // namespace avwr
