// GIF and BMP files made at test time by other encoders (Pillow,
// ImageMagick, netpbm), and the program's own pictures, read by our
// readers and compared pixel by pixel with what Pillow decodes from the
// same files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "bmpreader.h"
#include "gifdecoder.h"
#include "imagestream.h"
#include "platform/process.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Load reads a binary P6 image with maxval 255: the header fields are read separated by
// whitespace, and the rest must be exactly width*height*3 RGB bytes. Any other magic, maxval or
// length makes it return false.
struct Ppm {
  int width = 0, height = 0;
  std::string rgb;
  bool Load(const std::string& data) {
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> width >> height >> maxval;
    if (magic != "P6" || maxval != 255) return false;
    // Skips only the single separator byte, since the first pixel byte may itself look like
    // whitespace and >> would eat it.
    in.get();
    rgb = data.substr(static_cast<size_t>(in.tellg()));
    return rgb.size() == size_t(width) * height * 3;
  }
  tw::RgbColour At(int x, int y) const {
    // Rows run from the top, three bytes per pixel, so (x, y) starts at (y*width + x)*3.
    const char* p = rgb.data() + (size_t(y) * width + x) * 3;
    return tw::RgbColour{uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2])};
  }
};

// Counts the mismatching pixels; describes the first one.
size_t Compare(const tw::Dib& dib, const Ppm& want, std::string& first) {
  if (dib.Width() != want.width || dib.Height() != want.height) {
    first = "size " + std::to_string(dib.Width()) + "x" + std::to_string(dib.Height());
    // size_t(-1) can never equal the 0 the callers expect, so a size mismatch always fails the
    // check.
    return size_t(-1);
  }
  size_t bad = 0;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x) {
      tw::RgbColour got = dib.PixelAt(x, y), w = want.At(x, y);
      if (got == w) continue;
      // bad++ == 0 holds only for the first mismatch, so only that one is described, while every
      // mismatch is still counted.
      if (bad++ == 0) {
        std::ostringstream s;
        s << "(" << x << "," << y << ") got " << int(got.red) << "," << int(got.green) << "," << int(got.blue)
          << " want " << int(w.red) << "," << int(w.green) << "," << int(w.blue);
        first = s.str();
      }
    }
  return bad;
}

class ForeignImages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each tool used to make the test images is checked with HM_REQUIRE before the script runs.
    HM_REQUIRE(fs::exists("/usr/bin/python3") &&
                   std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0,
               "python3-pil");
    HM_REQUIRE(fs::exists("/usr/bin/convert"), "imagemagick");
    HM_REQUIRE(fs::exists("/usr/bin/ppmtobmp") && fs::exists("/usr/bin/pamtogif"), "netpbm");
    tw::ChildProcess py;
    // The program's own pictures are checked the same way.
    std::vector<std::string> args = {"python3", hmtest::FixturePath("make_foreign_images.py"), dir.path()};
    // The three shipped GIFs are passed to the script as extra arguments; the GIF test expects
    // exactly three manifest names that start with "shipped_".
    for (const char* id : {"128", "157", "158"}) args.push_back(std::string(HM_SOURCE_DIR) + "/resources/" + id + ".gif");
    // The script's output goes to make.txt, which is shown if the script exits with a non-zero
    // status.
    ASSERT_TRUE(py.Start("/usr/bin/python3", args, {}, dir / "make.txt"));
    ASSERT_EQ(py.Wait(120000), 0) << hmtest::ReadFile(dir / "make.txt");
    std::istringstream manifest(hmtest::ReadFile(dir / "manifest.txt"));
    std::string kind, name;
    int frame = 0;
    while (manifest >> kind >> frame >> name) entries.push_back({kind, frame, name});
    ASSERT_GE(entries.size(), 20u);
  }

  Ppm Want(const std::string& name, int frame) {
    Ppm p;
    // The reference for frame n of a file named name is name.n.ppm.
    EXPECT_TRUE(p.Load(hmtest::ReadFile(dir / (name + "." + std::to_string(frame) + ".ppm")))) << name;
    return p;
  }

  struct Entry {
    std::string kind;
    int frame;
    std::string name;
  };
  hmtest::TempDir dir;
  std::vector<Entry> entries;
};

TEST_F(ForeignImages, GifsMatchTheSecondDecoder) {
  std::set<std::string> seen;
  int shipped = 0;
  for (const Entry& e : entries) {
    if (e.kind != "gif") continue;
    if (e.name.rfind("shipped_", 0) == 0) ++shipped;
    std::string data = hmtest::ReadFile(dir / e.name);
    tw::GifList list;
    ASSERT_EQ(tw::ParseGif(reinterpret_cast<const uint8_t*>(data.data()), data.size(), list), tw::GifResult::Ok) << e.name;
    // The frame's image: start after the images before it.
    size_t start = 0;
    // For each earlier frame, moves past the next Image block; the search below then finds the
    // chosen frame's Image block.
    for (int skip = e.frame; skip > 0; --skip) {
      while (start < list.size() && list[start].type != tw::GifBlockType::Image) ++start;
      ++start;
    }
    size_t image = start;
    while (image < list.size() && list[image].type != tw::GifBlockType::Image) ++image;
    ASSERT_LT(image, list.size()) << e.name;
    // The descriptor sits either right before the image or two blocks before it; when it is two
    // before, the test counts the block in between as a local colour table.
    const bool local = list[image - 2].type == tw::GifBlockType::Descriptor;
    const tw::GifDescriptor& d = list[local ? image - 2 : image - 1].descriptor;
    seen.insert(d.interlaced ? "interlaced" : "not interlaced");
    seen.insert(local ? "local table" : "global table");
    tw::Dib dib;
    ASSERT_EQ(tw::GifToDib(list, start, dib), tw::GifResult::Ok) << e.name;
    std::string first;
    EXPECT_EQ(Compare(dib, Want(e.name, e.frame), first), 0u) << e.name << " frame " << e.frame << ": " << first;
  }
  // The files must cover both interlaced and non-interlaced images, and both local and global
  // colour tables.
  EXPECT_EQ(seen, (std::set<std::string>{"interlaced", "not interlaced", "local table", "global table"}));
  EXPECT_EQ(shipped, 3);
}

TEST_F(ForeignImages, BmpsMatchTheSecondDecoder) {
  std::set<std::string> seen;
  for (const Entry& e : entries) {
    if (e.kind != "bmp" && e.kind != "bmp-compressed") continue;
    int fd = open((dir / e.name).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << e.name;
    tw::Dib dib;
    bool read = false;
    {
      // The stream is scoped so it is destroyed before close(fd) releases the descriptor it reads.
      tw::ImageStream stream(tw::OpenFileStream(fd));
      read = tw::ReadBmp(stream.id(), dib);
    }
    close(fd);
    // A compressed BMP must be refused and leave the Dib empty, so no pixel comparison is made.
    if (e.kind == "bmp-compressed") {
      EXPECT_FALSE(read) << e.name;
      EXPECT_TRUE(dib.Empty());
      seen.insert("compressed");
      continue;
    }
    ASSERT_TRUE(read) << e.name;
    std::string data = hmtest::ReadFile(dir / e.name);
    // Byte 14 begins the info header's size field; a size of 12 is the OS/2 core header, and
    // anything else is counted as Windows.
    seen.insert(std::to_string(dib.Bits()) + (uint8_t(data[14]) == 12 ? " os2" : " windows"));
    std::string first;
    EXPECT_EQ(Compare(dib, Want(e.name, 0), first), 0u) << e.name << ": " << first;
  }
  // Each bit depth of 1, 4, 8 and 24 must appear in both header kinds, plus at least one
  // compressed file.
  for (const char* want : {"compressed", "1 windows", "4 windows", "8 windows", "24 windows", "1 os2", "4 os2", "8 os2", "24 os2"})
    EXPECT_TRUE(seen.count(want)) << want;
}

}  // namespace
