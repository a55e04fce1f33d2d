// Wildcard matching. The pattern is turned into tokens once; stars are
// handled with a memo of the text positions from which each star is known
// to fail, so the work is bounded by stars x text length, never
// exponential, and the matcher does not recurse.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "eventlog.h"
#include "platform/textfmt.h"
#include "utilities.h"

namespace {

enum class Tok : unsigned char { Lit, Any, Set, Caret, Star, StarNonEmpty };

struct Token {
  Tok kind;
  bool negate = false;
  char ch = 0;
  const char* set = nullptr;  // set body (between "[" or "[^" and "]")
  size_t setLen = 0;
  std::array<uint64_t, 4> takes{};  // a set: bit b for each byte b it matches ("^" applied)
  bool Takes(char c) const {
    const unsigned char b = static_cast<unsigned char>(c);
    return (takes[b >> 6] >> (b & 63)) & 1;
  }
};

// A set's bytes as bits, so a match tests one bit: single characters,
// ranges "a-z" (by signed byte value), and a "-" that opens no range,
// which takes the next character with it and the pair matches nothing.
void FillTakes(Token& t) {
  auto take = [&t](signed char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    t.takes[b >> 6] |= uint64_t(1) << (b & 63);
  };
  const char* s = t.set;
  const size_t n = t.setLen;
  for (size_t i = 0; i < n;) {
    if (s[i] == '-') {
      i += 2;
      continue;
    }
    if (i + 2 < n && s[i + 1] == '-') {
      for (int c = static_cast<signed char>(s[i]); c <= static_cast<signed char>(s[i + 2]); ++c)
        take(static_cast<signed char>(c));
      i += 3;
      continue;
    }
    take(static_cast<signed char>(s[i]));
    ++i;
  }
  if (t.negate)
    for (uint64_t& w : t.takes) w = ~w;
}

void Tokenize(const char* p, std::vector<Token>& out) {
  while (*p) {
    Token t;
    switch (*p) {
      case '*': {
        int stars = 0;
        while (*p == '*') {
          ++stars;
          ++p;
        }
        // Several stars before more pattern act as one; several at the end
        // still ask for at least one character.
        t.kind = (*p == '\0' && stars > 1) ? Tok::StarNonEmpty : Tok::Star;
        out.push_back(t);
        continue;
      }
      case '?':
        t.kind = Tok::Any;
        ++p;
        break;
      case '^':
        t.kind = Tok::Caret;
        ++p;
        break;
      case '[': {
        ++p;
        t.kind = Tok::Set;
        if (*p == '^') {
          t.negate = true;
          ++p;
        }
        t.set = p;
        while (*p && *p != ']') ++p;
        t.setLen = static_cast<size_t>(p - t.set);
        if (*p == ']') ++p;
        FillTakes(t);
        break;
      }
      case '\\':
        t.kind = Tok::Lit;
        if (p[1]) {
          t.ch = tw::UpperC(p[1]);
          p += 2;
        } else {
          t.ch = '\\';
          ++p;
        }
        break;
      default:
        t.kind = Tok::Lit;
        t.ch = tw::UpperC(*p);
        ++p;
        break;
    }
    out.push_back(t);
  }
}

// The first place in [p, limit) of the letter want (upper case), in
// either case; limit when there is none.
const char* FindLetter(const char* p, const char* limit, char want) {
  const char lower = tw::LowerC(want);
  if (lower == want) {
    const void* at = memchr(p, want, static_cast<size_t>(limit - p));
    return at ? static_cast<const char*>(at) : limit;
  }
#if defined(__SSE2__)
  // Bit 0x20 set on both sides folds exactly a letter's two cases.
  const __m128i fold = _mm_set1_epi8(0x20), sought = _mm_set1_epi8(lower);
  for (; limit - p >= 16; p += 16) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(at, fold), sought)));
    if (mask) return p + __builtin_ctz(mask);
  }
#endif
  while (p < limit && *p != want && *p != lower) ++p;
  return p;
}

class Matcher {
 public:
  // fixedLen and minFalse are the matcher's work space (any content).
  Matcher(const std::vector<Token>& toks, std::vector<long>& fixedLen, std::vector<const char*>& minFalse)
      : m_toks(toks), m_fixedLen(fixedLen), m_minFalse(minFalse) {
    m_fixedLen.assign(toks.size(), -1);
    // Length of the segment after each star when it always takes the same
    // number of characters and cannot end the match early (letters and
    // sets only).
    for (size_t i = 0; i < m_toks.size(); ++i) {
      if (m_toks[i].kind != Tok::Star) continue;
      long len = 0;
      size_t j = i + 1;
      for (; j < m_toks.size(); ++j) {
        Tok k = m_toks[j].kind;
        if (k == Tok::Lit || k == Tok::Set) {
          ++len;
          continue;
        }
        if (k == Tok::Star || k == Tok::StarNonEmpty) break;
        len = -1;
        break;
      }
      m_fixedLen[i] = len;
    }
  }

  // Matches the tokens against [begin, end) with begin as the line start.
  bool Match(const char* begin, const char* end) {
    m_begin = begin;
    m_end = end;
    m_furthest = begin;
    m_minFalse.assign(m_toks.size(), nullptr);
    const char* pos;
    size_t next;
    Seg r = MatchSegment(0, begin, pos, next);
    if (r == Seg::GlobalTrue) return true;
    if (r == Seg::Fail) return false;
    if (next == m_toks.size()) return pos == m_end;
    return MatchStars(next, pos);
  }

  const char* furthest() const { return m_furthest; }

 private:
  enum class Seg { Fail, GlobalTrue, Ok };

  // Matches the tokens from index i up to the next star (or the end).
  Seg MatchSegment(size_t i, const char* t, const char*& pos, size_t& next) {
    for (; i < m_toks.size(); ++i) {
      const Token& k = m_toks[i];
      if (k.kind == Tok::Star || k.kind == Tok::StarNonEmpty) break;
      switch (k.kind) {
        case Tok::Lit:
          if (t == m_end || tw::UpperC(*t) != k.ch) return Seg::Fail;
          ++t;
          break;
        case Tok::Any:
          if (t == m_end) return Seg::GlobalTrue;
          if (*t == '\r' || *t == '\n') return Seg::Fail;
          ++t;
          break;
        case Tok::Set:
          if (t == m_end || !k.Takes(*t)) return Seg::Fail;
          ++t;
          break;
        case Tok::Caret:
          if (t == m_begin) break;
          if (m_end - t >= 2 && t[0] == '\r' && t[1] == '\n') {
            t += 2;
            break;
          }
          return Seg::Fail;
        default:
          break;
      }
      if (t > m_furthest) m_furthest = t;
    }
    pos = t;
    next = i;
    return Seg::Ok;
  }

  // The star at index s tries the shortest run first; the rest of the
  // pattern is tried only from a character of the text, never from its
  // end. m_minFalse[s] is the first text position from which the star is
  // known to fail (so is every later one).
  bool MatchStars(size_t s, const char* t) {
    struct Frame {
      size_t star;
      const char* k;
      const char* start;
    };
    std::vector<Frame> stack;
    stack.push_back({s, t, t});
    while (!stack.empty()) {
      Frame& f = stack.back();
      const Token& star = m_toks[f.star];
      if (f.star + 1 == m_toks.size()) {
        // A star that ends the pattern takes all the rest.
        if (star.kind == Tok::Star || f.k < m_end) return true;
        stack.pop_back();
        if (!stack.empty()) ++stack.back().k;
        continue;
      }
      const char* limit = m_minFalse[f.star] ? m_minFalse[f.star] : m_end;
      if (limit > m_end) limit = m_end;
      long len = m_fixedLen[f.star];
      if (len >= 0) {
        size_t after = f.star + 1 + static_cast<size_t>(len);
        if (m_end - f.k < len) {
          limit = f.k;  // the segment no longer fits
        } else if (after == m_toks.size()) {
          // Only the run that leaves exactly the segment's length can end
          // the text with it.
          const char* only = m_end - len;
          if (f.k < only) f.k = only;
          if (only + 1 < limit) limit = only + 1;
        } else if (m_minFalse[after]) {
          // Runs whose segment would end where the next star is known to
          // fail cannot succeed.
          if (m_minFalse[after] - f.k < len)
            limit = f.k;
          else if (m_minFalse[after] - len < limit)
            limit = m_minFalse[after] - len;
        }
      }
      // Skip to where the segment's first letter or set can match.
      if (f.star + 1 < m_toks.size() && f.k < limit) {
        const Token& first = m_toks[f.star + 1];
        if (first.kind == Tok::Lit)
          f.k = FindLetter(f.k, limit, first.ch);
        else if (first.kind == Tok::Set)
          while (f.k < limit && !first.Takes(*f.k)) ++f.k;
      }
      if (f.k >= limit) {
        if (!m_minFalse[f.star] || f.start < m_minFalse[f.star]) m_minFalse[f.star] = f.start;
        stack.pop_back();
        if (!stack.empty()) ++stack.back().k;
        continue;
      }
      const char* pos;
      size_t next;
      Seg r = MatchSegment(f.star + 1, f.k, pos, next);
      if (r == Seg::GlobalTrue) return true;
      if (r == Seg::Fail) {
        ++f.k;
        continue;
      }
      if (next == m_toks.size()) {
        if (pos == m_end) return true;
        ++f.k;
        continue;
      }
      stack.push_back({next, pos, pos});
    }
    return false;
  }

  const std::vector<Token>& m_toks;
  std::vector<long>& m_fixedLen;
  const char* m_begin = nullptr;
  const char* m_end = nullptr;
  const char* m_furthest = nullptr;
  std::vector<const char*>& m_minFalse;
};

// A pattern turned into its tokens and the runs a match needs. The tokens
// point into the key of the cache entry that holds them.
struct Compiled {
  std::vector<Token> toks;
  std::vector<std::string> runs;
};

struct PatternHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The tokens and the matcher's work space of a match, kept by each thread
// from one match to the next so that a match allocates nothing once they
// have grown, and the patterns it has compiled: the rules ask the same
// patterns of every message. A match never starts another while it runs;
// should one do so, it gets work space of its own and compiles its pattern
// afresh.
struct MatchSpace {
  std::vector<Token> toks;
  std::vector<long> fixedLen;
  std::vector<const char*> minFalse;
  std::vector<std::string> runs;
  std::unordered_map<std::string, Compiled, PatternHash, std::equal_to<>> compiled;
  size_t compiledChars = 0;  // the patterns' lengths together
  bool inUse = false;
};

// Patterns a thread keeps compiled, and their characters together (a
// token takes 64 bytes: 16 K characters hold 1 MB); past either the cache
// starts again, so a rule that builds a new pattern for every message
// does not grow it.
constexpr size_t kCompiledPatterns = 1024;
constexpr size_t kCompiledChars = 16 * 1024;
// A pattern longer than this is compiled for its match alone.
constexpr size_t kCompiledPatternLength = 1024;

class MatchSpaceUse {
 public:
  MatchSpaceUse() {
    thread_local MatchSpace shared;
    m_space = shared.inUse ? &m_own : &shared;
    m_shared = m_space == &shared;
    m_space->inUse = true;
    m_space->toks.clear();
  }
  ~MatchSpaceUse() {
    // The space of an unusually long pattern is not kept.
    constexpr size_t kKeptTokens = 4096;
    if (m_space->toks.capacity() > kKeptTokens) m_space->toks = std::vector<Token>();
    if (m_space->fixedLen.capacity() > kKeptTokens) m_space->fixedLen = std::vector<long>();
    if (m_space->minFalse.capacity() > kKeptTokens) m_space->minFalse = std::vector<const char*>();
    if (m_space->runs.capacity() > kKeptTokens) m_space->runs = std::vector<std::string>();
    m_space->inUse = false;
  }
  MatchSpaceUse(const MatchSpaceUse&) = delete;
  MatchSpaceUse& operator=(const MatchSpaceUse&) = delete;
  MatchSpace& operator*() { return *m_space; }
  // Whether this is the thread's own space, whose cache is kept.
  bool Shared() const { return m_shared; }

 private:
  MatchSpace m_own;
  MatchSpace* m_space;
  bool m_shared = false;
};

// The longest run of letter tokens of a pattern that a match must find in
// the text, one after another: none when the pattern holds a "?" (which
// succeeds at the end of the text without the rest).
std::string RequiredRun(const std::vector<Token>& toks) {
  std::string best, run;
  for (const Token& t : toks) {
    if (t.kind == Tok::Any) return {};
    if (t.kind == Tok::Lit) {
      run += t.ch;
      continue;
    }
    if (run.size() > best.size()) best = run;
    run.clear();
  }
  return run.size() > best.size() ? run : best;
}

// The run WildcardMatch looks for before matching: the required run when
// it has two letters or more (a shorter one is not worth a pass).
std::string CheckedRun(const std::vector<Token>& toks) {
  std::string run = RequiredRun(toks);
  return run.size() >= 2 ? run : std::string();
}

// Every run of two letter tokens or more that a match must find in the
// text, longest first (the rarest, as a rule, so a text without one is
// passed over soonest); none when the pattern holds a "?". A match needs
// each of them somewhere in the text, so a text that lacks any one cannot
// match, whatever the order of the runs in it.
// Returns how many; they are the first of runs, whose strings are kept
// from one pattern to the next.
size_t CheckedRuns(const std::vector<Token>& toks, std::vector<std::string>& runs) {
  size_t used = 0;
  size_t start = 0;
  for (size_t i = 0; i <= toks.size(); ++i) {
    if (i < toks.size() && toks[i].kind == Tok::Any) {
      used = 0;
      break;
    }
    if (i < toks.size() && toks[i].kind == Tok::Lit) continue;
    if (i - start >= 2) {
      if (used == runs.size()) runs.emplace_back();
      std::string& r = runs[used++];
      r.clear();
      for (size_t k = start; k < i; ++k) r += toks[k].ch;
    }
    start = i + 1;
  }
  std::stable_sort(runs.begin(), runs.begin() + static_cast<ptrdiff_t>(used),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return used;
}

// Whether run (upper case) stands at p, letters in any case.
bool RunAt(const char* p, const std::string& run) {
  for (size_t i = 0; i < run.size(); ++i)
    if (tw::UpperC(p[i]) != run[i]) return false;
  return true;
}

// Whether text [p, end) holds run (upper case) with letters in any case.
// Sixteen places at a time are let through when the run's first and last
// characters stand there and n - 1 later (a letter in either case), and
// only those are compared whole.
bool HoldsRun(const char* p, const char* end, const std::string& run) {
  const size_t n = run.size();
  if (n == 0) return true;
  if (end - p < static_cast<ptrdiff_t>(n)) return false;
  const size_t places = static_cast<size_t>(end - p) - n + 1;  // where the run may begin
  size_t i = 0;
#if defined(__SSE2__)
  // A letter (upper case in the run) is compared with bit 0x20 set on both
  // sides, which folds exactly its two cases together; any other character
  // as it is.
  auto folded = [](char c, __m128i& fold) {
    const bool letter = c >= 'A' && c <= 'Z';
    fold = _mm_set1_epi8(letter ? 0x20 : 0);
    return _mm_set1_epi8(static_cast<char>(letter ? c | 0x20 : c));
  };
  __m128i foldFirst, foldLast;
  const __m128i first = folded(run[0], foldFirst), last = folded(run[n - 1], foldLast);
  for (; i + 16 <= places; i += 16) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i atLast = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n - 1));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(at, foldFirst), first),
                                       _mm_cmpeq_epi8(_mm_or_si128(atLast, foldLast), last));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(both)); mask != 0; mask &= mask - 1)
      if (RunAt(p + i + static_cast<size_t>(__builtin_ctz(mask)), run)) return true;
  }
#endif
  const char firstUpper = run[0], firstLower = tw::LowerC(firstUpper);
  for (; i < places; ++i)
    if ((p[i] == firstUpper || p[i] == firstLower) && RunAt(p + i, run)) return true;
  return false;
}

}  // namespace

namespace {

// WildcardMatch over [text, textEnd), which holds no NUL.
bool MatchRange(const char* text, const char* textEnd, const char* pattern, char** end,
                const tw::WildcardTextIndex* index = nullptr) {
  try {
    bool negate = false, perLine = false;
    if (*pattern == '!') {
      negate = true;
      ++pattern;
    } else if (*pattern == '_') {
      perLine = true;
      ++pattern;
    }
    MatchSpaceUse use;
    MatchSpace& space = *use;
    const std::string_view patternText(pattern);
    const std::vector<Token>* compiledToks = &space.toks;
    const std::string* runs = space.runs.data();
    size_t runCount = 0;
    if (use.Shared() && patternText.size() <= kCompiledPatternLength) {
      auto it = space.compiled.find(patternText);
      if (it == space.compiled.end()) {
        if (space.compiled.size() >= kCompiledPatterns || space.compiledChars + patternText.size() > kCompiledChars) {
          space.compiled.clear();
          space.compiledChars = 0;
        }
        it = space.compiled.emplace(std::string(patternText), Compiled()).first;
        space.compiledChars += patternText.size();
        try {
          Compiled& c = it->second;
          Tokenize(it->first.c_str(), c.toks);
          c.runs.resize(CheckedRuns(c.toks, c.runs));
        } catch (...) {
          space.compiledChars -= it->first.size();
          space.compiled.erase(it);  // never a pattern compiled in part
          throw;
        }
      }
      compiledToks = &it->second.toks;
      runs = it->second.runs.data();
      runCount = it->second.runs.size();
    } else {
      Tokenize(pattern, space.toks);
      runCount = CheckedRuns(space.toks, space.runs);
      runs = space.runs.data();
    }
    const std::vector<Token>& toks = *compiledToks;
    // A text without the letters every match needs fails at once (when the
    // caller does not ask where matching stopped).
    if (!end)
      for (size_t i = 0; i < runCount; ++i)
        if ((index && !index->MayHold(runs[i])) || !HoldsRun(text, textEnd, runs[i])) return negate;
    Matcher m(toks, space.fixedLen, space.minFalse);
    bool result = false;
    const char* stop = text;
    // A per-line pattern that starts with a letter can match only lines
    // that start with it; the others are passed over as the matcher would
    // fail them, at their first character.
    const bool firstLetter = !toks.empty() && toks[0].kind == Tok::Lit;
    if (!perLine) {
      result = m.Match(text, textEnd);
      stop = result ? textEnd : m.furthest();
    } else {
      const char* line = text;
      for (;;) {
        const char* le = line;
        for (;;) {
          le = static_cast<const char*>(memchr(le, '\r', static_cast<size_t>(textEnd - le)));
          if (!le) {
            le = textEnd;
            break;
          }
          if (le + 1 < textEnd && le[1] == '\n') break;
          ++le;
        }
        if (firstLetter && (line == le || tw::UpperC(*line) != toks[0].ch)) {
          stop = line;
          if (le == textEnd) break;
          line = le + 2;
          continue;
        }
        if (m.Match(line, le)) {
          result = true;
          stop = le;
          break;
        }
        stop = m.furthest();
        if (le == textEnd) break;
        line = le + 2;
      }
    }
    if (end) *end = const_cast<char*>(stop);
    return negate ? !result : result;
  } catch (...) {
    DebugX("utilities", __LINE__);
    return false;
  }
}

}  // namespace

bool WildcardMatch(char* text, const char* pattern, char** end) {
  if (!text || !pattern) return false;
  return MatchRange(text, text + strlen(text), pattern, end);
}

namespace tw {
std::string WildcardRequiredRun(const char* pattern) {
  if (!pattern) return {};
  if (*pattern == '!' || *pattern == '_') ++pattern;
  std::vector<Token> toks;
  Tokenize(pattern, toks);
  return CheckedRun(toks);
}

bool WildcardTextHoldsRun(const char* text, const std::string& run) {
  return text && HoldsRun(text, text + strlen(text), run);
}

bool WildcardMatch(const std::string& text, const char* pattern) {
  return WildcardMatchText(text, pattern);
}

bool WildcardMatchText(std::string_view text, const char* pattern) {
  if (!pattern) return false;
  if (!text.data()) text = "";
  const char* nul = static_cast<const char*>(memchr(text.data(), '\0', text.size()));
  return MatchRange(text.data(), nul ? nul : text.data() + text.size(), pattern, nullptr);
}

bool WildcardMatchText(std::string_view text, const char* pattern, const WildcardTextIndex& index) {
  if (!pattern) return false;
  if (!text.data()) text = "";
  const char* nul = static_cast<const char*>(memchr(text.data(), '\0', text.size()));
  return MatchRange(text.data(), nul ? nul : text.data() + text.size(), pattern, nullptr, &index);
}

void WildcardTextIndex::Build(std::string_view text) {
  std::fill(std::begin(m_pairs), std::end(m_pairs), 0);
  if (text.size() < 2) return;
  unsigned prev = static_cast<unsigned char>(tw::UpperC(text[0]));
  for (size_t i = 1; i < text.size(); ++i) {
    const unsigned cur = static_cast<unsigned char>(tw::UpperC(text[i]));
    const unsigned pair = prev << 8 | cur;
    m_pairs[pair >> 6] |= uint64_t(1) << (pair & 63);
    prev = cur;
  }
}

bool WildcardTextIndex::MayHold(const std::string& run) const {
  for (size_t i = 0; i + 1 < run.size(); ++i) {
    const unsigned pair = static_cast<unsigned>(static_cast<unsigned char>(run[i])) << 8 |
                          static_cast<unsigned char>(run[i + 1]);
    if (!((m_pairs[pair >> 6] >> (pair & 63)) & 1)) return false;
  }
  return true;
}
}  // namespace tw
