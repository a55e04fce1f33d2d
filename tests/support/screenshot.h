// A screenshot read from an XWD file, and the pixel walks window tests make
// over it: counts of colours in a rectangle, runs along a row, the first
// row holding a colour, a picture found pixel for pixel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dib.h"

namespace hmtest {

// The pixels x0 <= x < x1, y0 <= y < y1 of a screenshot.
struct Rect {
  int x0, y0, x1, y1;
};

struct Point {
  int x, y;
};

// A run of one colour along a row: from and to inclusive.
struct ColourRun {
  uint32_t colour;
  int from, to;
};

// 0xRRGGBB of a picture's pixel.
inline uint32_t PixelRgb(const tw::RgbColour& c) { return uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue; }

// The sum of the three channels: 0 for black, 765 for white.
inline int Brightness(uint32_t rgb) { return int((rgb >> 16) & 0xff) + int((rgb >> 8) & 0xff) + int(rgb & 0xff); }

// Every channel below 0x80.
inline bool IsDark(uint32_t rgb) {
  return ((rgb >> 16) & 0xff) < 0x80 && ((rgb >> 8) & 0xff) < 0x80 && (rgb & 0xff) < 0x80;
}

// How many pixels of a picture have each colour.
inline std::map<uint32_t, int> PictureColours(const tw::Dib& picture) {
  std::map<uint32_t, int> colours;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) ++colours[PixelRgb(picture.PixelAt(x, y))];
  return colours;
}

// The runs at least minWidth pixels wide (the bands, not lines and frames).
inline std::vector<ColourRun> WideRuns(const std::vector<ColourRun>& runs, int minWidth) {
  std::vector<ColourRun> out;
  for (const ColourRun& r : runs)
    if (r.to - r.from + 1 >= minWidth) out.push_back(r);
  return out;
}

// A TrueColor XWD screenshot, 24 or 32 bits a pixel.
struct Screenshot {
  uint32_t width = 0, height = 0, bpl = 0, bytesPerPixel = 4;
  bool lsb = true;
  std::string pixels;

  static uint32_t Be32(const std::string& d, size_t i) {
    return (uint32_t(uint8_t(d[i])) << 24) | (uint32_t(uint8_t(d[i + 1])) << 16) |
           (uint32_t(uint8_t(d[i + 2])) << 8) | uint32_t(uint8_t(d[i + 3]));
  }
  bool Load(const std::string& data) {
    if (data.size() < 100) return false;
    uint32_t headerSize = Be32(data, 0), bpp = Be32(data, 11 * 4), ncolors = Be32(data, 19 * 4);
    width = Be32(data, 4 * 4);
    height = Be32(data, 5 * 4);
    lsb = Be32(data, 7 * 4) == 0;
    bpl = Be32(data, 12 * 4);
    if (bpp != 32 && bpp != 24) return false;
    bytesPerPixel = bpp / 8;
    size_t offset = headerSize + size_t(ncolors) * 12;
    if (data.size() < offset + size_t(bpl) * height) return false;
    pixels = data.substr(offset);
    return true;
  }
  // 0xRRGGBB; 0xFFFFFFFF outside the picture.
  uint32_t At(uint32_t x, uint32_t y) const {
    if (x >= width || y >= height) return 0xFFFFFFFF;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pixels.data()) + size_t(y) * bpl + x * bytesPerPixel;
    if (lsb) return p[0] | p[1] << 8 | p[2] << 16;
    const uint8_t* q = p + bytesPerPixel - 3;
    return q[2] | q[1] << 8 | q[0] << 16;
  }

  // The pixels of a rectangle for which test holds, every step-th pixel
  // across and down from its top-left corner (left and top edges below 0
  // start at 0).
  int CountIf(const Rect& r, const std::function<bool(uint32_t)>& test, int step = 1) const {
    int n = 0;
    for (int y = std::max(r.y0, 0); y < r.y1; y += step)
      for (int x = std::max(r.x0, 0); x < r.x1; x += step) n += test(At(x, y));
    return n;
  }
  // How many pixels CountIf looks at.
  static int Samples(const Rect& r, int step = 1) {
    auto along = [step](int from, int to) { return to > from ? (to - from + step - 1) / step : 0; };
    return along(std::max(r.x0, 0), r.x1) * along(std::max(r.y0, 0), r.y1);
  }
  // Pixels of exactly that colour.
  int Count(uint32_t rgb, const Rect& r, int step = 1) const {
    return CountIf(r, [rgb](uint32_t c) { return c == rgb; }, step);
  }
  // Pixels within tolerance of a colour (each channel).
  int CountNear(uint32_t rgb, int tolerance, const Rect& r) const {
    return CountIf(r, [&](uint32_t c) {
      for (int shift : {0, 8, 16})
        if (std::abs(int((c >> shift) & 0xff) - int((rgb >> shift) & 0xff)) > tolerance) return false;
      return true;
    });
  }
  // Pixels drawn in a colour over a background, smoothed glyph edges
  // included, whatever the font: each is the colour blended with the
  // background, at least minShare (0 to 1) of it the colour, every channel
  // within tolerance of that blend.
  int CountBlend(uint32_t rgb, uint32_t background, double minShare, int tolerance, const Rect& r) const {
    int widest = 0, span = 0;
    for (int shift : {0, 8, 16}) {
      const int d = int((rgb >> shift) & 0xff) - int((background >> shift) & 0xff);
      if (std::abs(d) > std::abs(span)) {
        span = d;
        widest = shift;
      }
    }
    if (span == 0) return 0;
    return CountIf(r, [&](uint32_t c) {
      const double share = (int((c >> widest) & 0xff) - int((background >> widest) & 0xff)) / double(span);
      if (share < minShare || share > 1.05) return false;
      for (int shift : {0, 8, 16}) {
        const int b = int((background >> shift) & 0xff), want = int((rgb >> shift) & 0xff);
        if (std::abs(int((c >> shift) & 0xff) - (b + share * (want - b))) > tolerance) return false;
      }
      return true;
    });
  }
  // Pixels that differ from the same pixel of another screenshot.
  int CountChanged(const Screenshot& other, const Rect& r, int step = 1) const {
    int n = 0;
    for (int y = std::max(r.y0, 0); y < r.y1; y += step)
      for (int x = std::max(r.x0, 0); x < r.x1; x += step) n += At(x, y) != other.At(x, y);
    return n;
  }
  // How many pixels have each colour.
  std::map<uint32_t, int> Colours(const Rect& r) const {
    std::map<uint32_t, int> colours;
    for (int y = std::max(r.y0, 0); y < r.y1; ++y)
      for (int x = std::max(r.x0, 0); x < r.x1; ++x) ++colours[At(x, y)];
    return colours;
  }
  // The smallest Brightness in a rectangle (765 when it is empty).
  int Darkest(const Rect& r) const {
    int best = 255 * 3;
    for (int y = std::max(r.y0, 0); y < r.y1; ++y)
      for (int x = std::max(r.x0, 0); x < r.x1; ++x) best = std::min(best, Brightness(At(x, y)));
    return best;
  }
  // The first row, from the top, holding a pixel of that colour; -1 when
  // none does.
  int FirstRowWith(uint32_t rgb, const Rect& r) const {
    for (int y = std::max(r.y0, 0); y < r.y1; ++y)
      for (int x = std::max(r.x0, 0); x < r.x1; ++x)
        if (At(x, y) == rgb) return y;
    return -1;
  }
  // The runs of colour along row y from x0 to x1 (both included).
  std::vector<ColourRun> Runs(int y, int x0, int x1) const {
    std::vector<ColourRun> runs;
    for (int x = x0; x <= x1; ++x) {
      uint32_t c = At(x, y);
      if (!runs.empty() && runs.back().colour == c)
        runs.back().to = x;
      else
        runs.push_back({c, x, x});
    }
    return runs;
  }
  // The longest run of that colour along any row of a rectangle.
  int LongestRun(uint32_t rgb, const Rect& r) const {
    int longest = 0;
    for (int y = std::max(r.y0, 0); y < r.y1; ++y) {
      int run = 0;
      for (int x = std::max(r.x0, 0); x < r.x1; ++x) {
        run = At(x, y) == rgb ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    }
    return longest;
  }
  // From (x, y), steps of (dx, dy) (one of them 0) while the pixel has
  // that colour and the moving coordinate has not reached stop; gives
  // the coordinate where it stopped.
  int WalkWhile(uint32_t rgb, int x, int y, int dx, int dy, int stop) const {
    int& pos = dx != 0 ? x : y;
    const int d = dx != 0 ? dx : dy;
    while ((d < 0 ? pos > stop : pos < stop) && At(x, y) == rgb) pos += d;
    return pos;
  }
  // The top-left corner of the first place (row by row) where the whole
  // picture lies inside the rectangle and matches it pixel for pixel.
  std::optional<Point> Find(const tw::Dib& picture, const Rect& r) const {
    const int w = picture.Width(), h = picture.Height();
    for (int y = r.y0; y + h <= r.y1; ++y)
      for (int x = r.x0; x + w <= r.x1; ++x) {
        bool match = true;
        for (int py = 0; py < h && match; ++py)
          for (int px = 0; px < w && match; ++px) match = At(x + px, y + py) == PixelRgb(picture.PixelAt(px, py));
        if (match) return Point{x, y};
      }
    return std::nullopt;
  }
};

}  // namespace hmtest
