// The rating band graph without a window: where values stand on the
// scale, which border a press grabs, how a dragged border moves, which
// band a point lies in and which band buttons are enabled.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int kBandCount = 5;

// A band's colour as red, green, blue.
struct BandColour {
  uint8_t r, g, b;
};
// The colour of band 1-5, or its darker form for a disabled button.
enum class BandShade { Enabled, Disabled };
BandColour BandColourFor(int band, BandShade shade);

class BandGraphModel {
 public:
  static constexpr float kMaxValue = 10.0f;
  // The top of the graph's frame; bands are filled from one pixel below.
  static constexpr int kTop = 8;
  // A press grabs a border when it is less than this many pixels away.
  static constexpr int kGrabDistance = 2;

  // Borders 2.0, 4.0, 6.0, 8.0 and 10.0: border k is the upper end of
  // band k+1; the fifth stays 10.0.
  BandGraphModel();

  // The client rectangle and the size of "0", from which the margins
  // come: left = its width + 1, bottom = its height + 3.
  void SetGeometry(int left, int top, int right, int bottom, int charWidth, int charHeight);

  int leftMargin() const { return m_leftMargin; }
  int bottomMargin() const { return m_bottomMargin; }
  // The scale's width in pixels; 0 or less when the window is too small
  // to show one (then nothing is hit or moved).
  int scaleWidth() const { return m_width; }
  int baseLine() const { return m_baseLine; }
  // The right end of the frame.
  int frameRight() const { return m_right - m_leftMargin - m_left; }

  // Border 0-4; 0.0 for any other index.
  float GetBorder(int index) const;
  // Border 0-4 (other indexes are ignored).
  void SetBorder(int index, float value);

  // The x of a value on the scale (truncated).
  int XForValue(float value) const;
  // The border a point grabs, or -1.
  int HitBorder(int x, int y) const;
  // Moves border index (0-3) to the value under x: not below the previous
  // border (0.0 for border 0), not above the next, rounded to tenths.
  // Nothing happens while the scale has no width.
  void MoveBorder(int index, int x);
  // The band (1-5) under x, or 0 when none (right of the scale).
  int BandAt(int x) const;
  // Whether band 1-5's button is enabled: the band is wider than zero.
  bool ButtonEnabled(int band) const;
  // The lower and upper value a band's Actions dialog is made with.
  float BandLower(int band) const;
  float BandUpper(int band) const;

  // The border being dragged, -1 when none.
  int dragged() const { return m_dragged; }
  void StartDrag(int index) { m_dragged = index; }
  void EndDrag() { m_dragged = -1; }
  // Where the cursor may go while border index is dragged: from the
  // previous border's x (the left margin for border 0) to the next
  // border's x plus 1.
  void DragRange(int index, int& minX, int& maxX) const;

  // A border as the stored "Rating%d" (tenths, rounded to nearest) and back.
  static unsigned ToTenths(float value);
  static float FromTenths(unsigned tenths);

 private:
  std::array<float, kBandCount> m_borders;
  int m_left = 0, m_right = 0;
  int m_leftMargin = 0, m_bottomMargin = 0;
  int m_width = 0;
  int m_baseLine = 0;
  int m_dragged = -1;
};
