// ChunkWords: splitting a part's text at the word delimiters, the hash
// table of upper-case words with their counts, and the sorted word list.
//
// The text is classified 64 bytes at a time into a mask of delimiters
// (SSE2 where there is one, a table otherwise); words are the runs between
// delimiters, found with bit scans. Each block is upper-cased as a whole
// into a small window, and each word is hashed in 8-byte groups straight
// from there, so there is no per-byte branch and no copy of the word
// unless it is new.
#include "chunkwords.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned char kDelimiters[] = {
    0x20, 0x09, 0x0D, 0x0A, 0x2E, 0x2C, 0x2F, 0x3C, 0x3E, 0x7B, 0x7D, 0x5C, 0x22, 0x27, 0x21, 0xA3,
    0x24, 0x25, 0x5E, 0x26, 0x2A, 0x28, 0x29, 0x2D, 0x2B, 0x3F, 0x7C, 0x60, 0xAC, 0x5F, 0x3A, 0x3B};
static_assert(sizeof kDelimiters == 32);

// Per byte: whether it separates words. Every byte that is not a
// delimiter belongs to words, NUL included.
struct ByteTable {
  std::array<bool, 256> delim{};
  ByteTable() {
    for (unsigned char d : kDelimiters) delim[d] = true;
  }
};
const ByteTable kTable;

constexpr uint64_t kOnes = 0x0101010101010101ull;

// The delimiters among count (at most 64) bytes as bits, byte i at bit i;
// the bits past count are set (the text ends there).
inline uint64_t DelimiterMaskTail(const unsigned char* p, size_t count) {
  uint64_t mask = count < 64 ? ~uint64_t{0} << count : 0;
  for (size_t i = 0; i < count; ++i) mask |= uint64_t{kTable.delim[p[i]]} << i;
  return mask;
}

#if defined(__SSE2__)
// The delimiters among 16 bytes: 0x20-0x3F but for '#', '=' and the
// digits; tab, LF, CR; '\\', '^' '_' '`', '{' '|' '}'; 0xA3 and 0xAC.
inline uint32_t DelimiterMask16(const unsigned char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto eq = [&x](int c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(c))); };
  // lo <= x <= lo + span, unsigned
  auto range = [&x](int lo, int span) {
    __m128i d = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(lo)));
    return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(span))), d);
  };
  __m128i punct = _mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xE0))), _mm_set1_epi8(0x20));
  __m128i kept = _mm_or_si128(range(0x30, 9), _mm_or_si128(eq(0x23), eq(0x3D)));
  __m128i m = _mm_andnot_si128(kept, punct);
  m = _mm_or_si128(m, _mm_or_si128(eq(0x09), _mm_or_si128(eq(0x0A), eq(0x0D))));
  m = _mm_or_si128(m, _mm_or_si128(eq(0x5C), _mm_or_si128(range(0x5E, 2), range(0x7B, 2))));
  m = _mm_or_si128(m, _mm_or_si128(eq(0xA3), eq(0xAC)));
  return static_cast<uint32_t>(_mm_movemask_epi8(m));
}

inline uint64_t DelimiterMask64(const unsigned char* p) {
  return uint64_t{DelimiterMask16(p)} | uint64_t{DelimiterMask16(p + 16)} << 16 |
         uint64_t{DelimiterMask16(p + 32)} << 32 | uint64_t{DelimiterMask16(p + 48)} << 48;
}
#else
inline uint64_t DelimiterMask64(const unsigned char* p) { return DelimiterMaskTail(p, 64); }
#endif

// a-z to A-Z in each byte of v; every other byte as it is.
inline uint64_t UpperAscii(uint64_t v) {
  uint64_t low7 = v & (0x7F * kOnes);
  uint64_t atLeastA = low7 + (0x80 - 'a') * kOnes;
  uint64_t aboveZ = low7 + (0x80 - 'z' - 1) * kOnes;
  uint64_t lower = atLeastA & ~aboveZ & ~v & (0x80 * kOnes);
  return v ^ (lower >> 2);
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// count (at most 64) bytes at p upper-cased into out; out's other bytes
// of the 64 zero.
inline void UpperBlock(const unsigned char* p, size_t count, unsigned char* out) {
#if defined(__SSE2__)
  if (count == 64) {
    for (size_t i = 0; i < 64; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('a'));
      const __m128i lower = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8('z' - 'a')), d);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(x, _mm_and_si128(lower, _mm_set1_epi8(0x20))));
    }
    return;
  }
#endif
  std::memset(out, 0, 64);
  std::memcpy(out, p, count);
  for (size_t i = 0; i < 64; i += 8) {
    uint64_t v;
    std::memcpy(&v, out + i, 8);
    v = UpperAscii(v);
    std::memcpy(out + i, &v, 8);
  }
}

// count zeroed slots (every one free), with one memset.
template <typename Slot>
std::unique_ptr<Slot[]> ZeroedArray(size_t count) {
  static_assert(std::is_trivial_v<Slot>);
  auto slots = std::make_unique_for_overwrite<Slot[]>(count);
  std::memset(static_cast<void*>(slots.get()), 0, count * sizeof(Slot));
  return slots;
}

}  // namespace

bool IsWordDelimiter(unsigned char c) { return kTable.delim[c]; }

ChunkWords::ChunkWords() = default;

// The low n bytes of a group (n from 0 to 8).
constexpr uint64_t kLowBytes[9] = {0,
                                   0xFFull,
                                   0xFFFFull,
                                   0xFFFFFFull,
                                   0xFFFFFFFFull,
                                   0xFFFFFFFFFFull,
                                   0xFFFFFFFFFFFFull,
                                   0xFFFFFFFFFFFFFFull,
                                   ~0ull};

// The low length bytes of a word's first two groups, for each length a
// counted word can have: masks taken without a branch on the length.
struct FirstGroupMasks {
  uint64_t a[kMaxWordLength + 1];
  uint64_t b[kMaxWordLength + 1];
  constexpr FirstGroupMasks() : a(), b() {
    for (size_t n = 0; n <= kMaxWordLength; ++n) {
      a[n] = kLowBytes[n < 8 ? n : 8];
      b[n] = kLowBytes[n < 8 ? 0 : n < 16 ? n - 8 : 8];
    }
  }
};
constexpr FirstGroupMasks kFirstGroupMasks;

// Groups and hash of the length bytes at p. Padded: the bytes are
// upper-case already, and 16 bytes from p and 8 from each later group may
// be read (what lies past the word is masked off). Otherwise nothing at or
// past end is read, and the bytes are kept as they are. The hash covers
// the length and the first 16 bytes (longer words are rare; the full
// compare tells them apart): the two groups are multiplied side by side,
// and the high half of the sum, which every bit of both groups reaches,
// is the hash (the table takes its slot from the bits above the length in
// a slot's tag).
template <bool Padded>
[[gnu::always_inline]] static inline void MakeKey(const unsigned char* p, size_t length, const unsigned char* end,
                                                  uint64_t* group, uint32_t& hashOut) {
  uint64_t a = 0, b = 0;
  if (kLittleEndian && (Padded || end - p >= 16)) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    a &= kFirstGroupMasks.a[length];
    b &= kFirstGroupMasks.b[length];
  } else {
    unsigned char first[16] = {};
    std::memcpy(first, p, std::min<size_t>(length, 16));
    std::memcpy(&a, first, 8);
    std::memcpy(&b, first + 8, 8);
  }
  group[0] = a;
  group[1] = b;
  group[2] = group[3] = group[4] = 0;
  for (size_t off = 16, g = 2; off < length; off += 8, ++g) {
    uint64_t v = 0;
    if (kLittleEndian && Padded) {
      std::memcpy(&v, p + off, 8);
      v &= kLowBytes[std::min<size_t>(8, length - off)];
    } else {
      std::memcpy(&v, p + off, std::min<size_t>(8, length - off));
    }
    group[g] = v;
  }
  const uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + length) * 0xBF58476D1CE4E5B9ull;
  hashOut = static_cast<uint32_t>(h >> 32);
}

// Room for the words of a text of this length before the first growth:
// about one distinct word in 4 bytes (header text is dense in distinct words, and a slot takes
// only 8 bytes), at most kPresizeSlotsMax slots.
static constexpr size_t kPresizeSlotsMax = size_t{1} << 16;
static constexpr size_t kSlotsMin = 64;
static constexpr size_t kCharsReserveMax = size_t{1} << 20;
// What a word stored in m_chars may take: its head group and kGroups.
static constexpr size_t kEntryGroups = 1 + (kMaxWordLength + 7) / 8;

// A word's slot tag, and the home slot of a tag (its hash bits).
constexpr unsigned kTagShift = 6;
static_assert(kMaxWordLength < (1u << kTagShift));
[[gnu::always_inline]] static inline uint32_t TagOf(uint32_t hash, size_t length) {
  return (hash & ~((uint32_t{1} << kTagShift) - 1)) | static_cast<uint32_t>(length);
}
[[gnu::always_inline]] static inline size_t HomeOf(uint32_t tag) { return tag >> kTagShift; }

// A word's head group in m_chars.
constexpr uint64_t kCountMask = 0xFFFFFFFFull;
[[gnu::always_inline]] static inline uint64_t HeadOf(size_t length, int count) {
  return uint64_t{length} << 32 | static_cast<uint32_t>(count);
}

[[gnu::always_inline]] inline size_t ChunkWords::Probe(const Key& key) const {
  const size_t mask = m_slotCount - 1;
  const size_t groups = (key.length + 7) / 8;
  const uint32_t tag = TagOf(key.hash, key.length);
  for (size_t i = HomeOf(tag) & mask;; i = (i + 1) & mask) {
    const Slot& slot = m_slots[i];
    if (slot.tag == 0) return i;
    if (slot.tag != tag) continue;
    const uint64_t* chars = m_chars.get() + slot.offset + 1;
    bool same = ((chars[0] ^ key.group[0]) | (chars[1] ^ key.group[1])) == 0;
    for (size_t g = 2; g < groups && same; ++g) same = chars[g] == key.group[g];
    if (same) return i;
  }
}

[[gnu::always_inline]] inline void ChunkWords::Store(const Key& key, size_t i, size_t groups, int count) {
  m_sortedValid = false;
  m_slots[i] = {TagOf(key.hash, key.length), static_cast<uint32_t>(m_charsUsed)};
  m_chars[m_charsUsed] = HeadOf(key.length, count);
  std::memcpy(m_chars.get() + m_charsUsed + 1, key.group, sizeof key.group);
  m_charsUsed += groups;
  ++m_used;
  if (count > 0) ++m_distinct;
}

[[gnu::always_inline]] inline void ChunkWords::AddWord(const Key& key) {
  size_t i = Probe(key);
  if (m_slots[i].tag != 0) {
    ++m_total;
    // A chosen word counts among the distinct ones once it is found.
    if ((m_chars[m_slots[i].offset]++ & kCountMask) == 0) {
      ++m_distinct;
      m_sortedValid = false;
    }
    return;
  }
  if (m_chosenOnly) return;
  ++m_total;
  // Most new words find room: stored here, without the call.
  const size_t groups = 1 + std::max<size_t>(2, (key.length + 7) / 8);
  if ((m_used + 1) * 2 <= m_slotCount && m_charsRoom - m_charsUsed >= kEntryGroups &&
      m_charsUsed + groups <= std::numeric_limits<uint32_t>::max()) {
    Store(key, i, groups, 1);
    return;
  }
  Insert(key, i, 1);
}

void ChunkWords::Insert(const Key& key, size_t i, int count) {
  // At least two groups, so the first two can always be compared.
  const size_t groups = 1 + std::max<size_t>(2, (key.length + 7) / 8);
  if (m_charsUsed + groups > std::numeric_limits<uint32_t>::max()) return;
  const bool grow = (m_used + 1) * 2 > m_slotCount;
  const bool reserve = m_charsRoom - m_charsUsed < kEntryGroups;
  if (grow || reserve) {
    // Growing doubles the array that grows (the old one is freed after
    // the copy): past the bound the table is given up instead.
    size_t after = MemoryBytes() + (grow ? m_slotCount * sizeof(Slot) : 0) +
                   (reserve ? std::max(kEntryGroups, m_charsRoom) * sizeof(uint64_t) : 0);
    if (after > m_maxBytes) {
      m_overLimit = true;
      return;
    }
  }
  if (grow) {
    Grow();
    i = Probe(key);
  }
  if (reserve) ReserveChars(m_charsUsed + kEntryGroups);
  Store(key, i, groups, count);
}

void ChunkWords::Choose(std::string_view word) {
  m_chosenOnly = true;
  if (word.empty() || word.size() > kMaxWordLength) return;  // never counted
  if (m_slotCount == 0) {
    m_slots = ZeroedArray<Slot>(kSlotsMin);
    m_slotCount = kSlotsMin;
  }
  Key key;
  key.length = word.size();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(word.data());
  MakeKey<false>(p, word.size(), p + word.size(), key.group, key.hash);
  size_t i = Probe(key);
  if (m_slots[i].tag == 0) Insert(key, i, 0);
}

size_t ChunkWords::MemoryBytes() const { return m_slotCount * sizeof(Slot) + m_charsRoom * sizeof(uint64_t); }

void ChunkWords::ReserveChars(size_t groups) {
  if (groups <= m_charsRoom) return;
  const size_t room = std::max(groups, m_charsRoom * 2);
  auto chars = std::make_unique_for_overwrite<uint64_t[]>(room);
  if (m_charsUsed) std::memcpy(chars.get(), m_chars.get(), m_charsUsed * sizeof(uint64_t));
  m_chars = std::move(chars);
  m_charsRoom = room;
}

bool ChunkWords::AddText(std::string_view text, size_t maxBytes) {
  m_maxBytes = maxBytes;
  if (m_chosenOnly) {
    if (m_slotCount == 0) return true;  // nothing chosen: nothing to count
  } else {
    size_t slots = std::max(m_slotCount, kSlotsMin);
    while (slots < std::min(kPresizeSlotsMax, text.size() / 2) && slots * 2 * sizeof(Slot) <= maxBytes / 2) slots *= 2;
    if (m_used == 0 && slots > m_slotCount) {
      m_slots = ZeroedArray<Slot>(slots);
      m_slotCount = slots;
    }
    // The distinct words rarely take more room than the text (untouched
    // room of a large block costs no memory).
    ReserveChars(m_charsUsed + std::min({text.size(), kCharsReserveMax, maxBytes / 4}) / 8 + kEntryGroups);
  }

  const unsigned char* base = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // The text is upper-cased a block at a time into a window that holds
  // the block before as well: a word that counts (kMaxWordLength < 64)
  // ends in the current block and starts in it or the one before, and
  // the zeros behind leave room for reading whole groups past its end.
  alignas(16) unsigned char window[3 * 64] = {};
  size_t block = 0;
  Key key;
  auto emit = [&](size_t from, size_t to) __attribute__((always_inline)) {
    size_t length = to - from;
    if (length > kMaxWordLength) return;  // too long to count
    key.length = length;
    MakeKey<true>(window + (64 + from - block), length, nullptr, key.group, key.hash);
    AddWord(key);
  };
  bool inWord = false;  // the byte before the current block belongs to a word
  size_t start = 0;
  for (; block < n; block += 64) {
    if (m_overLimit) {
      *this = ChunkWords();
      m_overLimit = true;
      return false;
    }
    size_t count = std::min<size_t>(64, n - block);
    std::memcpy(window, window + 64, 64);
    UpperBlock(base + block, count, window + 64);
    uint64_t delim = count == 64 ? DelimiterMask64(base + block) : DelimiterMaskTail(base + block, count);
    uint64_t word = ~delim;
    uint64_t before = (word << 1) | uint64_t{inWord};  // bit i: byte i - 1 belongs to a word
    uint64_t starts = word & ~before;
    uint64_t ends = delim & before;
    // Starts and ends alternate.
    for (;;) {
      if (inWord) {
        if (!ends) break;
        emit(start, block + static_cast<size_t>(std::countr_zero(ends)));
        ends &= ends - 1;
        inWord = false;
      } else {
        if (!starts) break;
        start = block + static_cast<size_t>(std::countr_zero(starts));
        starts &= starts - 1;
        inWord = true;
      }
    }
  }
  // The last block is still the window's current one.
  if (inWord) {
    block -= 64;
    emit(start, n);
  }
  if (m_overLimit) {
    *this = ChunkWords();
    m_overLimit = true;
    return false;
  }
  return true;
}

void ChunkWords::Grow() {
  const size_t count = m_slotCount * 2;
  auto slots = ZeroedArray<Slot>(count);
  const size_t mask = count - 1;
  for (size_t s = 0; s < m_slotCount; ++s) {
    const Slot& slot = m_slots[s];
    if (slot.tag == 0) continue;
    size_t i = HomeOf(slot.tag) & mask;
    while (slots[i].tag != 0) i = (i + 1) & mask;
    slots[i] = slot;
  }
  m_slots = std::move(slots);
  m_slotCount = count;
}

const std::vector<std::string_view>& ChunkWords::Sorted() const {
  if (m_sortedValid) return m_sorted;
  m_sortedValid = true;
  m_sorted.clear();
  m_sorted.reserve(m_distinct);
  for (size_t s = 0; s < m_slotCount; ++s) {
    const Slot& slot = m_slots[s];
    if (slot.tag != 0 && (m_chars[slot.offset] & kCountMask) != 0)
      m_sorted.emplace_back(reinterpret_cast<const char*>(m_chars.get() + slot.offset + 1), m_chars[slot.offset] >> 32);
  }
  // string_view compares like memcmp: ascending byte order.
  std::sort(m_sorted.begin(), m_sorted.end());
  return m_sorted;
}

int ChunkWords::Count(std::string_view word) const {
  if (word.size() > kMaxWordLength || m_distinct == 0) return 0;
  Key key;
  key.length = word.size();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(word.data());
  MakeKey<false>(p, word.size(), p + word.size(), key.group, key.hash);
  const Slot& slot = m_slots[Probe(key)];
  return slot.tag == 0 ? 0 : static_cast<int>(static_cast<uint32_t>(m_chars[slot.offset]));
}
