// PatternListMatcher: classifying list entries, sorting and linking the
// plain literals, one pass over a text, and the matcher cache.
#include "patternmatcher.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/textfmt.h"
#include "twmutex.h"
#include "utilities.h"

namespace {

// Matchers by the list they were built for; each holds its list, so an
// address here is never that of another list. Under ListCacheMutex.
std::map<const PatternList*, std::shared_ptr<const PatternListMatcher>> gMatchers;

}  // namespace

bool PatternListMatcher::PlainLiteral(std::string_view pattern, std::string* literal) {
  if (pattern.size() < 3 || pattern.front() != '*' || pattern.back() != '*') return false;
  for (size_t i = 1; i + 1 < pattern.size(); ++i)
    if (std::strchr("*?[^\\", pattern[i])) return false;
  if (literal) literal->assign(pattern.substr(1, pattern.size() - 2));
  return true;
}

namespace {

// Letters compared without regard to case: every byte through this table.
struct UpperTable {
  std::array<unsigned char, 256> up{};
  UpperTable() {
    for (int b = 0; b < 256; ++b) up[b] = static_cast<unsigned char>(tw::UpperC(static_cast<char>(b)));
  }
};
const UpperTable kFold;

inline unsigned char Up(unsigned char c) { return kFold.up[c]; }

inline bool TestBit(const uint64_t* bits, uint32_t i) { return (bits[i >> 6] >> (i & 63)) & 1; }
inline void SetBit(uint64_t* bits, uint32_t i) { bits[i >> 6] |= uint64_t(1) << (i & 63); }

inline uint32_t FourHash(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  uint32_t v = uint32_t(Up(a)) | uint32_t(Up(b)) << 8 | uint32_t(Up(c)) << 16 | uint32_t(Up(d)) << 24;
  return v * 0x9E3779B1u;
}

// Key text against the text from p (up to its NUL), both folded: <0 when
// the key text sorts before, 0 when it begins the text, >0 after. *shared
// gets how many bytes they have in common.
inline int CompareAt(std::string_view key, const unsigned char* p, size_t* shared) {
  size_t i = 0;
  for (; i < key.size(); ++i) {
    unsigned char a = Up(static_cast<unsigned char>(key[i])), b = Up(p[i]);
    if (a != b) {
      *shared = i;
      return a < b ? -1 : 1;
    }
  }
  *shared = i;
  return 0;
}

// Folded comparison of two key texts.
inline int CompareKeys(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = Up(static_cast<unsigned char>(a[i])), y = Up(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Whether a begins b, folded.
inline bool Begins(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Up(static_cast<unsigned char>(a[i])) != Up(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The first eight folded bytes, big-endian, zeros after a shorter text:
// ordered as the texts are.
uint64_t SortPrefix(std::string_view t) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = v << 8 | (i < t.size() ? Up(static_cast<unsigned char>(t[i])) : 0);
  return v;
}

}  // namespace

std::string_view PatternListMatcher::KeyText(int32_t key) const {
  const size_t n = m_list->size();
  if (static_cast<size_t>(key) < n) {
    const std::string_view entry = (*m_list)[static_cast<size_t>(key)];
    return entry.substr(1, entry.size() - 2);
  }
  return m_runs[static_cast<size_t>(key) - n];
}

PatternListMatcher::PatternListMatcher(std::shared_ptr<const PatternList> list) : m_list(std::move(list)) {
  const PatternList& entries = *m_list;
  m_plain.assign(entries.size(), 0);
  m_runOf.assign(entries.size(), -1);
  m_negated.assign(entries.size(), 0);
  std::map<std::string, int32_t> runIndex;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!PlainLiteral(entries[i])) {
      std::string run = tw::WildcardRequiredRun(entries[i].data());
      if (!run.empty()) {
        auto [it, added] = runIndex.emplace(run, static_cast<int32_t>(m_runs.size()));
        if (added) m_runs.push_back(run);
        m_runOf[i] = it->second;
      }
      m_negated[i] = entries[i][0] == '!';
      continue;
    }
    m_plain[i] = 1;
    ++m_plainCount;
  }
  // A list that has a pass over each text anyway finds its runs in it
  // too (key number list size + run number); other lists look for each
  // run on its own, as the wildcard matcher would.
  m_runsInPass = m_plainCount > 0 && !m_runs.empty();
  m_keys = entries.size() + (m_runsInPass ? m_runs.size() : 0);
  if (m_plainCount == 0) return;

  // The keys with a text, with their first eight folded bytes and their
  // length; the filter of the places a literal may begin at is filled on
  // the way (its size from the number of keys, at least 8 bits each).
  struct Sortable {
    uint64_t prefix;
    int32_t key;
    uint32_t size;
  };
  std::vector<Sortable> order;
  order.reserve(m_plainCount + (m_runsInPass ? m_runs.size() : 0));
  // 64 bits a key up to 2^20 bits (128 KB), so few places that begin no
  // literal pass the filter; 8 bits a key beyond that, which bounds a big
  // list's filter to one byte a key.
  const size_t wanted = std::max<size_t>(8 * order.capacity(), std::min<size_t>(64 * order.capacity(), 1u << 20));
  uint32_t bits = 64;
  while (bits < wanted && bits < (1u << 27)) bits <<= 1;
  m_fourShift = 32;
  for (uint32_t b = bits; b > 1; b >>= 1) --m_fourShift;
  bool fours = false;
  for (size_t key = 0; key < m_keys; ++key) {
    if (key < entries.size() && !m_plain[key]) continue;
    std::string_view t = KeyText(static_cast<int32_t>(key));
    if (t.empty()) continue;
    order.push_back({SortPrefix(t), static_cast<int32_t>(key), static_cast<uint32_t>(t.size())});
    const unsigned char* u = reinterpret_cast<const unsigned char*>(t.data());
    if (t.size() >= 2) {
      if (m_firstPairs.empty()) m_firstPairs.assign(65536 / 64, 0);
      SetBit(m_firstPairs.data(), uint32_t(Up(u[0])) << 8 | Up(u[1]));
    }
    // The raw two bytes (either case of a letter) a text may begin with,
    // as a little-endian 16-bit number: any second byte for a one-letter
    // text.
    if (m_rawPairs.empty()) m_rawPairs.assign(65536 / 64, 0);
    for (unsigned char first : {Up(u[0]), static_cast<unsigned char>(tw::LowerC(static_cast<char>(Up(u[0]))))}) {
      if (t.size() == 1) {
        for (uint32_t second = 0; second < 256; ++second) SetBit(m_rawPairs.data(), first | second << 8);
        continue;
      }
      for (unsigned char second : {Up(u[1]), static_cast<unsigned char>(tw::LowerC(static_cast<char>(Up(u[1]))))})
        SetBit(m_rawPairs.data(), first | uint32_t(second) << 8);
    }
    if (t.size() == 1) {
      SetBit(m_firstOfOne.data(), Up(u[0]));
    } else if (t.size() <= 3) {
      if (m_firstTwo.empty()) m_firstTwo.assign(65536 / 64, 0);
      SetBit(m_firstTwo.data(), uint32_t(Up(u[0])) << 8 | Up(u[1]));
    } else {
      if (!fours) m_firstFour.assign(bits / 64, 0);
      fours = true;
      SetBit(m_firstFour.data(), FourHash(u[0], u[1], u[2], u[3]) >> m_fourShift);
    }
  }
  m_keyCount = order.size();
  // Sorted by the folded text; equal texts in key order.
  std::sort(order.begin(), order.end(), [this](const Sortable& a, const Sortable& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    int c = 0;
    if (a.size > 8 && b.size > 8) c = CompareKeys(KeyText(a.key).substr(8), KeyText(b.key).substr(8));
    if (c == 0) c = a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
    return c != 0 ? c < 0 : a.key < b.key;
  });

  // Links: every text that begins another sorts before it, and so does
  // every text between the two; a stack of texts each beginning the next
  // gives each its longest beginning in one walk. The first eight bytes
  // settle most tests without the texts.
  auto begins = [this](const Sortable& a, const Sortable& b) {
    if (a.size > b.size) return false;
    uint32_t head = std::min<uint32_t>(a.size, 8);
    uint64_t mask = head == 8 ? ~uint64_t(0) : ~(~uint64_t(0) >> (8 * head));
    if ((a.prefix & mask) != (b.prefix & mask)) return false;
    return a.size <= 8 || Begins(KeyText(a.key).substr(8), KeyText(b.key).substr(8));
  };
  m_link.assign(order.size(), -1);
  std::vector<int32_t> stack;
  for (size_t i = 0; i < order.size(); ++i) {
    while (!stack.empty() && !begins(order[static_cast<size_t>(stack.back())], order[i])) stack.pop_back();
    if (!stack.empty()) m_link[i] = stack.back();
    stack.push_back(static_cast<int32_t>(i));
  }
  m_sorted.resize(order.size());
  for (size_t i = 0; i < order.size(); ++i) m_sorted[i] = order[i].key;
}

void PatternListMatcher::FindLiterals(const char* text, std::vector<char>& found) const {
  FindKeys(text, found);
  found.resize(m_list->size());
}

bool PatternListMatcher::MayBeginAt(const unsigned char* p) const {
  if (TestBit(m_firstOfOne.data(), Up(p[0]))) return true;
  if (!p[1] || m_firstPairs.empty()) return false;
  const uint32_t pair = uint32_t(Up(p[0])) << 8 | Up(p[1]);
  if (!TestBit(m_firstPairs.data(), pair)) return false;
  if (!m_firstTwo.empty() && TestBit(m_firstTwo.data(), pair)) return true;
  return !m_firstFour.empty() && p[2] && p[3] &&
         TestBit(m_firstFour.data(), FourHash(p[0], p[1], p[2], p[3]) >> m_fourShift);
}

void PatternListMatcher::FindKeys(const char* text, std::vector<char>& found) const {
  found.assign(m_keys, 0);
  if (!text || m_plainCount == 0 || m_sorted.empty()) return;
  size_t left = m_keyCount;  // keys not found yet
  const size_t count = m_sorted.size();
  const uint64_t* rawPairs = m_rawPairs.data();
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    // p[1] is there: at worst the NUL that ends the text.
    const uint32_t pair = p[0] | uint32_t(p[1]) << 8;
    if (!TestBit(rawPairs, pair) || !MayBeginAt(p)) continue;
    // The last text not above the text from p.
    size_t lo = 0, hi = count;  // answer in [lo, hi): first place above
    size_t shared = 0;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      size_t s = 0;
      if (CompareAt(KeyText(m_sorted[mid]), p, &s) <= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo == 0) continue;
    int32_t place = static_cast<int32_t>(lo - 1);
    CompareAt(KeyText(m_sorted[static_cast<size_t>(place)]), p, &shared);
    // Its chain: the texts that begin it, longest first; those no longer
    // than what it shares with the text begin the text.
    for (; place >= 0; place = m_link[static_cast<size_t>(place)]) {
      int32_t key = m_sorted[static_cast<size_t>(place)];
      if (KeyText(key).size() > shared) continue;
      if (found[static_cast<size_t>(key)]) continue;
      found[static_cast<size_t>(key)] = 1;
      if (--left == 0) return;
    }
  }
}

int PatternListMatcher::Hits(const char* text, bool count, const std::function<bool(std::string_view)>& wildcard,
                             const std::function<void(std::string_view)>& hit) const {
  std::vector<char> found;
  FindKeys(text, found);
  const size_t n = m_list->size();
  // Per run: -1 not looked for yet, else whether the text holds it.
  std::vector<signed char> held(m_runs.size(), -1);
  if (text && m_runsInPass)
    for (size_t r = 0; r < m_runs.size(); ++r) held[r] = found[n + r] ? 1 : 0;
  int hits = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::string_view entry = (*m_list)[i];
    bool matched;
    if (m_plain[i]) {
      matched = found[i] != 0;
    } else if (text && m_runOf[i] >= 0) {
      signed char& h = held[static_cast<size_t>(m_runOf[i])];
      if (h < 0) h = tw::WildcardTextHoldsRun(text, m_runs[static_cast<size_t>(m_runOf[i])]) ? 1 : 0;
      // Without the run the wildcard matcher answers at once.
      matched = h ? wildcard(entry) : m_negated[i] != 0;
    } else {
      matched = wildcard(entry);
    }
    if (!matched) continue;
    if (hit) hit(entry);
    ++hits;
    if (!count) break;
  }
  return hits;
}

std::shared_ptr<const PatternListMatcher> MatcherFor(const std::shared_ptr<const PatternList>& list) {
  if (!list) return nullptr;
  {
    TWLock lock(ListCacheMutex);
    auto it = gMatchers.find(list.get());
    if (it != gMatchers.end()) return it->second;
  }
  auto matcher = std::make_shared<const PatternListMatcher>(list);
  TWLock lock(ListCacheMutex);
  // Lists no longer cached (a reload of the configuration) are held here
  // alone: their matchers go.
  for (auto it = gMatchers.begin(); it != gMatchers.end();)
    it = it->second->ListUseCount() == 1 ? gMatchers.erase(it) : std::next(it);
  return gMatchers.emplace(list.get(), std::move(matcher)).first->second;
}
