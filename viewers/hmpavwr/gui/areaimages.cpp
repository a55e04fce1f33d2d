// Drawing the area tree's eleven images.
#include "areaimages.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>

namespace avwr {

namespace {

// Folder and tray colours of each image.
const wxColour kFill[kAreaImageCount] = {
    {240, 200, 80},  {200, 200, 200}, {255, 255, 255}, {90, 140, 230},  {200, 200, 200}, {200, 200, 200},
    {60, 170, 60},   {150, 200, 60},  {230, 200, 40},  {240, 130, 30},  {210, 40, 40},
};

wxBitmap Draw(int image) {
  wxBitmap bmp(kAreaImageWidth, kAreaImageHeight, 24);
  wxMemoryDC dc(bmp);
  const wxColour transparent(0, 255, 0);
  dc.SetBackground(wxBrush(transparent));
  dc.Clear();
  dc.SetPen(wxPen(wxColour(60, 60, 60)));
  dc.SetBrush(wxBrush(kFill[image]));
  if (image == 3) {
    // The pending queue: a tray with a letter in it.
    dc.DrawRectangle(3, 8, 18, 8);
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(6, 2, 12, 8);
    dc.DrawLine(6, 2, 12, 7);
    dc.DrawLine(12, 7, 18, 2);
  } else if (image == 2) {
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
  for (int i = 0; i < kAreaImageCount; ++i) list->Add(Draw(i), wxColour(0, 255, 0));
  return list;
}

}  // namespace avwr
