// AnImage on a real display (Xvfb): GIF resources and bitmap files drawn
// 1:1 into a wxMemoryDC and compared with our decoder's pixels, the
// 8-bit alternative, SizeWnd on a frame, and "CancelGIF" posted to a
// window stopping a decode.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>

#include "animage.h"
#include "bmpreader.h"
#include "gifbuilder.h"
#include "imagestream.h"
#include "platform/process.h"
#include "platform/fsops.h"
#include "testsupport.h"
#include "wxdisplay.h"

namespace fs = std::filesystem;

// GTK and its helpers keep memory until the process ends; leak reports
// of the sanitizer build would only be theirs.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
         "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libX11\nleak:libatk\nleak:libdbus\n"
         "leak:libgdk_pixbuf\nleak:libharfbuzz\nleak:libepoxy\n";
}

class ImageTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};
wxIMPLEMENT_APP_NO_MAIN(ImageTestApp);

namespace {

// Xvfb and wx for the whole test program.
class AnImageOnScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_display = std::make_unique<hmtest::WxDisplay>("twcommon_gui_test_animage"); }
  static void TearDownTestSuite() { s_display.reset(); }
  void SetUp() override { HM_REQUIRE(s_display && s_display->ready(), "Xvfb and a wx display"); }

  // Our decoder's picture of a GIF resource.
  static tw::Dib Reference(unsigned id) {
    std::string data = hmtest::ReadFile(ResourcePath(id, "gif"));
    tw::GifList list;
    tw::Dib dib;
    EXPECT_EQ(tw::ParseGif(reinterpret_cast<const uint8_t*>(data.data()), data.size(), list), tw::GifResult::Ok);
    EXPECT_EQ(tw::GifToDib(list, 0, dib), tw::GifResult::Ok);
    return dib;
  }

  // Draws the image at (x, y) on a magenta canvas and reads it back.
  static wxImage DrawOnCanvas(const AnImage& image, int x, int y, int w = 300, int h = 100) {
    wxBitmap canvas(w, h, 24);
    {
      wxMemoryDC dc(canvas);
      dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
      dc.Clear();
      image.Draw(dc, x, y);
    }
    return canvas.ConvertToImage();
  }

  static size_t Mismatches(const wxImage& shot, const tw::Dib& dib, int x0, int y0) {
    size_t bad = 0;
    for (int y = 0; y < dib.Height(); ++y)
      for (int x = 0; x < dib.Width(); ++x) {
        tw::RgbColour c = dib.PixelAt(x, y);
        if (shot.GetRed(x0 + x, y0 + y) != c.red || shot.GetGreen(x0 + x, y0 + y) != c.green ||
            shot.GetBlue(x0 + x, y0 + y) != c.blue)
          ++bad;
      }
    return bad;
  }

  static bool IsMagenta(const wxImage& shot, int x, int y) {
    return shot.GetRed(x, y) == 255 && shot.GetGreen(x, y) == 0 && shot.GetBlue(x, y) == 255;
  }

  static inline std::unique_ptr<hmtest::WxDisplay> s_display;
};

TEST_F(AnImageOnScreen, LogoResourceIsDrawnOneToOne) {
  ASSERT_GE(AnImage::SysDepth(), 8u);
  AnImage logo;
  EXPECT_FALSE(logo.IsLoaded());
  EXPECT_EQ(logo.Width(), 0u);
  // A display of 8 bits or more takes the second id.
  ASSERT_TRUE(logo.Load(AnImage::Fmt::GIF, 158, 157));
  tw::Dib want = Reference(157);
  EXPECT_EQ(logo.Size(), wxSize(want.Width(), want.Height()));
  EXPECT_TRUE(logo.Palette().IsOk());
  wxImage shot = DrawOnCanvas(logo, 10, 20);
  EXPECT_EQ(Mismatches(shot, want, 10, 20), 0u);
  EXPECT_TRUE(IsMagenta(shot, 9, 20));
  EXPECT_TRUE(IsMagenta(shot, 10, 19));
  EXPECT_TRUE(IsMagenta(shot, 10 + want.Width(), 20 + want.Height() - 1));
  EXPECT_TRUE(IsMagenta(shot, 10, 20 + want.Height()));
  // Without the 8-bit alternative the first id is used.
  AnImage small;
  ASSERT_TRUE(small.Load(AnImage::Fmt::GIF, 158));
  EXPECT_EQ(Mismatches(DrawOnCanvas(small, 0, 0), Reference(158), 0, 0), 0u);
}

TEST_F(AnImageOnScreen, ASecondLoadKeepsTheFirstPicture) {
  AnImage image;
  ASSERT_TRUE(image.Load(AnImage::Fmt::GIF, 128));
  EXPECT_EQ(image.Width(), 16u);
  EXPECT_TRUE(image.Load(AnImage::Fmt::GIF, 157));
  EXPECT_TRUE(image.Load("/nonexistent.bmp"));
  EXPECT_EQ(image.Width(), 16u);
}

TEST_F(AnImageOnScreen, MissingOrBrokenPicturesLeaveTheImageEmpty) {
  AnImage image;
  EXPECT_FALSE(image.Load(AnImage::Fmt::GIF, 9999));
  EXPECT_FALSE(image.Load(std::string()));
  EXPECT_FALSE(image.Load("no-such-picture.bmp"));
  const uint8_t notGif[] = {'G', 'I', 'F', '8', '8', 'a', 0, 0};
  EXPECT_FALSE(image.LoadGif(notGif, sizeof notGif));
  EXPECT_EQ(image.LastGifResult(), tw::GifResult::BadVersion);
  EXPECT_FALSE(image.IsLoaded());
  EXPECT_FALSE(image.SizeWnd(nullptr));
  // Drawing without a picture leaves the canvas alone.
  wxImage shot = DrawOnCanvas(image, 0, 0, 8, 8);
  EXPECT_TRUE(IsMagenta(shot, 0, 0));
}

TEST_F(AnImageOnScreen, BitmapFileIsDrawnOneToOne) {
  // A 24-bit file written by hand: 3 x 2, bottom row first.
  hmtest::Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0};
  bmp.resize(54, 0);
  const hmtest::Bytes rows = {10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0,  // bottom
                              1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 0, 0};
  bmp.insert(bmp.end(), rows.begin(), rows.end());
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "three.bmp", std::string(bmp.begin(), bmp.end()));
  AnImage image;
  ASSERT_TRUE(image.Load(dir / "three.bmp"));
  EXPECT_EQ(image.Size(), wxSize(3, 2));
  EXPECT_FALSE(image.Palette().IsOk());  // 24 bits: no palette
  wxImage shot = DrawOnCanvas(image, 5, 7);
  EXPECT_EQ(shot.GetRed(5, 7), 3);
  EXPECT_EQ(shot.GetGreen(5, 7), 2);
  EXPECT_EQ(shot.GetBlue(5, 7), 1);
  EXPECT_EQ(shot.GetRed(7, 8), 90);
  EXPECT_EQ(shot.GetBlue(7, 8), 70);
}

TEST_F(AnImageOnScreen, SizeWndFitsTheClientAreaToThePicture) {
  AnImage logo;
  ASSERT_TRUE(logo.Load(AnImage::Fmt::GIF, 157));
  wxFrame frame(nullptr, wxID_ANY, "size");
  frame.SetSize(400, 300);
  frame.Show();
  EXPECT_TRUE(logo.SizeWnd(&frame));
  // The window manager answers later: let the events come in.
  for (int i = 0; i < 100 && frame.GetClientSize() != logo.Size(); ++i) {
    wxTheApp->Yield(true);
    tw::SleepMs(20);
    logo.SizeWnd(&frame);
  }
  EXPECT_EQ(frame.GetClientSize(), logo.Size());
  frame.Hide();
}

TEST_F(AnImageOnScreen, CancelGifPostedToAWindowStopsTheDecode) {
  std::vector<hmtest::Rgb> table(256, hmtest::Rgb{1, 2, 3});
  hmtest::Bytes gif = hmtest::GifBuilder()
                          .Screen(2000, 2000, table)
                          .Descriptor(2000, 2000)
                          .Raw(hmtest::EncodeUniform(4, 2000ull * 2000, 8))
                          .Trailer()
                          .b;
  wxFrame frame(nullptr, wxID_ANY, "cancel");
  frame.GetEventHandler()->AddPendingEvent(wxCommandEvent(wxEVT_CANCEL_GIF));
  AnImage image;
  EXPECT_FALSE(image.LoadGif(gif.data(), gif.size()));
  EXPECT_EQ(image.LastGifResult(), tw::GifResult::Cancelled);
  EXPECT_FALSE(image.IsLoaded());
  // Without the event the same picture loads.
  EXPECT_TRUE(image.LoadGif(gif.data(), gif.size()));
  EXPECT_EQ(image.Width(), 2000u);
}

}  // namespace
