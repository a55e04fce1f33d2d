// SpoolNumbers: the bit set of spool numbers.
#include "spoolnumbers.h"

#include <bit>

// Numbers wrap at 2^20, so 0x100005 becomes 5 (word 0, bit 5). The first call makes kWords zeroed
// words, and adding a number already held leaves m_count unchanged.
void SpoolNumbers::Insert(uint32_t number) {
  number &= kMask;
  if (!m_bits) m_bits = std::make_unique<uint64_t[]>(kWords);
  uint64_t& word = m_bits[number / 64];
  const uint64_t bit = uint64_t{1} << (number % 64);
  if (word & bit) return;
  word |= bit;
  ++m_count;
}

void SpoolNumbers::Erase(uint32_t number) {
  number &= kMask;
  if (!m_bits) return;
  uint64_t& word = m_bits[number / 64];
  const uint64_t bit = uint64_t{1} << (number % 64);
  // Only a bit that was set lowers m_count, so erasing an absent number keeps the count right.
  if (!(word & bit)) return;
  word &= ~bit;
  --m_count;
}

bool SpoolNumbers::Contains(uint32_t number) const {
  number &= kMask;
  return m_bits && (m_bits[number / 64] >> (number % 64) & 1) != 0;
}

std::vector<uint32_t> SpoolNumbers::Items() const {
  std::vector<uint32_t> items;
  items.reserve(m_count);
  // The loop stops once m_count numbers are found. word &= word - 1 clears the lowest set bit
  // after countr_zero gives its index, so the numbers come out ascending.
  for (size_t w = 0; m_bits && w < kWords && items.size() < m_count; ++w)
    for (uint64_t word = m_bits[w]; word; word &= word - 1)
      items.push_back(static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(word))));
  return items;
}

void SpoolNumbers::Clear() {
  // Frees the array; the next Insert makes a new zeroed one.
  m_bits.reset();
  m_count = 0;
}
