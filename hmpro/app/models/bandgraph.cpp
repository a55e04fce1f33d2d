// BandGraphModel: the rating graph's arithmetic.
#include "bandgraph.h"

#include <cmath>
#include <cstdlib>

namespace {

// Indexed by band minus one, from pure green for band 1 to pure red for band 5.
constexpr BandColour kEnabled[kBandCount] = {
    {0, 255, 0}, {192, 255, 0}, {255, 255, 0}, {255, 192, 0}, {255, 0, 0}};
// The same hues with each channel halved.
constexpr BandColour kDisabled[kBandCount] = {
    {0, 128, 0}, {96, 128, 0}, {128, 128, 0}, {128, 96, 0}, {128, 0, 0}};

}  // namespace

BandColour BandColourFor(int band, BandShade shade) {
  if (band < 1 || band > kBandCount) return {0, 0, 0};
  return shade == BandShade::Enabled ? kEnabled[band - 1] : kDisabled[band - 1];
}

BandGraphModel::BandGraphModel() : m_borders{2.0f, 4.0f, 6.0f, 8.0f, kMaxValue} {}

// Margins sit on both sides of the scale, plus one pixel: left 0, right 200 and a 7 by 12 "0" give
// margin 8 and width 200 - 16 - 1 = 183.
void BandGraphModel::SetGeometry(int left, int top, int right, int bottom, int charWidth, int charHeight) {
  m_left = left;
  m_right = right;
  m_leftMargin = charWidth + 1;
  m_bottomMargin = charHeight + 3;
  m_width = right - 2 * m_leftMargin - left - 1;
  m_baseLine = bottom - m_bottomMargin - top;
}

float BandGraphModel::GetBorder(int index) const {
  return index >= 0 && index < kBandCount ? m_borders[index] : 0.0f;
}

void BandGraphModel::SetBorder(int index, float value) {
  if (index >= 0 && index < kBandCount) m_borders[index] = value;
}

int BandGraphModel::XForValue(float value) const {
  return m_leftMargin + static_cast<int>(static_cast<float>(m_width) * value / kMaxValue);
}

int BandGraphModel::HitBorder(int x, int y) const {
  if (m_width <= 0) return -1;
  if (y < kTop || y > m_baseLine) return -1;
  // Only borders 0-3 are tested, so the fixed fifth border is never grabbed; the lowest border in
  // reach wins.
  for (int i = 0; i < kBandCount - 1; ++i) {
    // Borders piled up at 0.0 leave the grab to the highest of them.
    if (m_borders[i] == 0.0f && m_borders[i + 1] == 0.0f) continue;
    if (std::abs(x - XForValue(m_borders[i])) < kGrabDistance) return i;
  }
  return -1;
}

void BandGraphModel::MoveBorder(int index, int x) {
  if (index < 0 || index >= kBandCount - 1 || m_width <= 0) return;
  float value = static_cast<float>(x - m_leftMargin) * kMaxValue / static_cast<float>(m_width);
  float low = index == 0 ? 0.0f : m_borders[index - 1];
  float high = m_borders[index + 1];
  if (value < low) value = low;
  if (value > high) value = high;
  // Adding 0.05 before truncating rounds to the nearest tenth: x = 100 with margin 8 and width 183
  // gives 5.027, then int(50.77) = 50, so 5.0.
  value = static_cast<float>(static_cast<int>((value + 0.05f) * 10.0f)) * 0.1f;
  // Rounding up may not carry a border past its neighbour.
  if (value > high) value = high;
  if (value < low) value = low;
  m_borders[index] = value;
}

int BandGraphModel::BandAt(int x) const {
  for (int k = 1; k < kBandCount; ++k)
    if (XForValue(m_borders[k - 1]) > x) return k;
  if (x < m_right - m_leftMargin - m_left - 1) return kBandCount;
  return 0;
}

// Two borders piled at the same value disable the band between them.
bool BandGraphModel::ButtonEnabled(int band) const {
  switch (band) {
    case 1: return m_borders[0] > 0.0f;
    case 2:
    case 3:
    case 4: return m_borders[band - 1] > m_borders[band - 2];
    case 5: return m_borders[3] < kMaxValue;
    default: return false;
  }
}

float BandGraphModel::BandLower(int band) const { return band <= 1 ? 0.0f : GetBorder(band - 2); }

float BandGraphModel::BandUpper(int band) const { return band >= kBandCount ? kMaxValue : GetBorder(band - 1); }

void BandGraphModel::DragRange(int index, int& minX, int& maxX) const {
  minX = index <= 0 ? m_leftMargin : XForValue(GetBorder(index - 1));
  // The extra pixel lets the cursor reach the next border's own x.
  maxX = XForValue(GetBorder(index + 1)) + 1;
}

unsigned BandGraphModel::ToTenths(float value) {
  // The negated test sends NaN to 0 along with zero and negatives; 2.5 gives 25.
  if (!(value > 0.0f)) return 0;
  return static_cast<unsigned>(std::lround(value * 10.0f));
}

float BandGraphModel::FromTenths(unsigned tenths) { return static_cast<float>(tenths) * 0.1f; }
