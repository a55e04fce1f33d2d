// ChunkWords: splitting a part's text at the word delimiters, the hash
// table of upper-case words with their counts, and the sorted word list.
#include "chunkwords.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {

constexpr unsigned char kDelimiters[] = {
    0x20, 0x09, 0x0D, 0x0A, 0x2E, 0x2C, 0x2F, 0x3C, 0x3E, 0x7B, 0x7D, 0x5C, 0x22, 0x27, 0x21, 0xA3,
    0x24, 0x25, 0x5E, 0x26, 0x2A, 0x28, 0x29, 0x2D, 0x2B, 0x3F, 0x7C, 0x60, 0xAC, 0x5F, 0x3A, 0x3B};
static_assert(sizeof kDelimiters == 32);

// Per byte: whether it separates words, and its upper case (A-Z only).
// Every byte that is not a delimiter belongs to words, NUL included.
struct ByteTable {
  std::array<bool, 256> delim{};
  std::array<unsigned char, 256> upper{};
  ByteTable() {
    for (unsigned char d : kDelimiters) delim[d] = true;
    for (int c = 0; c < 256; ++c)
      upper[c] = static_cast<unsigned char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
  }
};
const ByteTable kTable;

// A word's hash, eight bytes at a time (words are at most 40 bytes).
inline uint32_t HashOf(const char* p, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    h = (h ^ v) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t v = 0;
    std::memcpy(&v, p, n);
    h = (h ^ v) * 0x94D049BB133111EBull;
  }
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

// Room for the words of a text of this length before the first growth:
// about one distinct word in 16 bytes, at most kPresizeSlotsMax slots.
constexpr size_t kPresizeSlotsMax = size_t{1} << 16;

}  // namespace

bool IsWordDelimiter(unsigned char c) { return kTable.delim[c]; }

ChunkWords::ChunkWords() : m_slots(64, -1) {}

void ChunkWords::AddText(std::string_view text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  size_t slots = m_slots.size();
  while (slots < std::min(kPresizeSlotsMax, text.size() / 8)) slots *= 2;
  if (m_entries.empty() && slots > m_slots.size()) m_slots.assign(slots, -1);
  char word[kMaxWordLength];
  while (p < end) {
    while (p < end && kTable.delim[*p]) ++p;
    if (p == end) break;
    size_t n = 0;
    while (p < end && !kTable.delim[*p]) {
      if (n < kMaxWordLength) word[n] = static_cast<char>(kTable.upper[*p]);
      ++n;
      ++p;
    }
    if (n <= kMaxWordLength) Add(word, n, HashOf(word, n));
  }
}

int ChunkWords::Find(const char* word, size_t length, uint32_t hash) const {
  size_t mask = m_slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    int32_t e = m_slots[i];
    if (e < 0) return -1;
    const Entry& en = m_entries[static_cast<size_t>(e)];
    if (en.hash == hash && en.length == length && std::memcmp(m_chars.data() + en.offset, word, length) == 0)
      return e;
  }
}

void ChunkWords::Add(const char* word, size_t length, uint32_t hash) {
  ++m_total;
  m_sortedValid = false;
  int e = Find(word, length, hash);
  if (e >= 0) {
    ++m_entries[static_cast<size_t>(e)].count;
    return;
  }
  if (m_chars.size() + length > std::numeric_limits<uint32_t>::max()) return;
  if ((m_entries.size() + 1) * 2 > m_slots.size()) Grow();
  m_entries.push_back({static_cast<uint32_t>(m_chars.size()), static_cast<uint32_t>(length), hash, 1});
  m_chars.append(word, length);
  size_t mask = m_slots.size() - 1;
  size_t i = hash & mask;
  while (m_slots[i] >= 0) i = (i + 1) & mask;
  m_slots[i] = static_cast<int32_t>(m_entries.size() - 1);
}

void ChunkWords::Grow() {
  std::vector<int32_t> slots(m_slots.size() * 2, -1);
  size_t mask = slots.size() - 1;
  for (size_t e = 0; e < m_entries.size(); ++e) {
    size_t i = m_entries[e].hash & mask;
    while (slots[i] >= 0) i = (i + 1) & mask;
    slots[i] = static_cast<int32_t>(e);
  }
  m_slots.swap(slots);
}

const std::vector<std::string_view>& ChunkWords::Sorted() const {
  if (m_sortedValid) return m_sorted;
  m_sortedValid = true;
  m_sorted.clear();
  m_sorted.reserve(m_entries.size());
  for (const Entry& en : m_entries) m_sorted.emplace_back(m_chars.data() + en.offset, en.length);
  // string_view compares like memcmp: ascending byte order.
  std::sort(m_sorted.begin(), m_sorted.end());
  return m_sorted;
}

int ChunkWords::Count(std::string_view word) const {
  if (word.size() > kMaxWordLength || m_entries.empty()) return 0;
  int e = Find(word.data(), word.size(), HashOf(word.data(), word.size()));
  return e < 0 ? 0 : m_entries[static_cast<size_t>(e)].count;
}
