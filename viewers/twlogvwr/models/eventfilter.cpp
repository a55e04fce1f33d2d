// EventFilter and FilteredLines: the pattern of a filter text, the type
// test, and filtering a log a chunk at a time.
#include "eventfilter.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "logfile.h"
#include "utilities.h"

namespace {

// Other maps to no flag, and TypePasses lets such a line through under every filter.
unsigned FlagOf(tw::EventKind kind) {
  switch (kind) {
    case tw::EventKind::Information: return static_cast<unsigned>(TypeFlag::Info);
    case tw::EventKind::Warning: return static_cast<unsigned>(TypeFlag::Warning);
    case tw::EventKind::Error: return static_cast<unsigned>(TypeFlag::Error);
    case tw::EventKind::Traces: return static_cast<unsigned>(TypeFlag::IO);
    case tw::EventKind::System: return static_cast<unsigned>(TypeFlag::System);
    case tw::EventKind::Other: return 0;
  }
  return 0;
}

// ASCII only: bytes outside A to Z, non-ASCII ones included, stay as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Letters seldom found in log text first: the byte a search looks for.
int Rarity(char c) {
  c = Lower(c);
  static const char kCommon[] = "etaoinsrhldcumfpgwybvkxjqz";
  if (c < 'a' || c > 'z') return c == ' ' ? 0 : 40;
  return 1 + static_cast<int>(std::strchr(kCommon, c) - kCommon);
}

}  // namespace

// Flags outside kAllTypeFlags are dropped, and SetText builds the pattern at once.
EventFilter::EventFilter(unsigned flags, std::string text) : m_flags(flags & kAllTypeFlags) { SetText(text); }

void EventFilter::SetFlag(TypeFlag f, bool on) {
  if (on)
    m_flags |= static_cast<unsigned>(f);
  else
    m_flags &= ~static_cast<unsigned>(f);
}

void EventFilter::SetText(const std::string& text) {
  m_text = text;
  Build();
}

// Example: "!disk*" gives pattern "!*disk*", negated, literal, sought "disk". "Disk" gives
// "*Disk*", sought "disk". "a?c" gives "*a?c*", which is not literal, so only WildcardMatch judges
// it.
void EventFilter::Build() {
  m_pattern.clear();
  m_negated = false;
  // An empty text returns here with only the pattern and the negation reset; TextMatches and
  // Continue test m_text itself for emptiness.
  if (m_text.empty()) return;
  std::string_view rest = m_text;
  if (rest.front() == '!') {
    m_pattern.push_back('!');
    m_negated = true;
    rest.remove_prefix(1);
  }
  // Stars are added only where the text lacks them, so the pattern matches anywhere in a line.
  if (rest.empty() || rest.front() != '*') m_pattern += '*';
  m_pattern += rest;
  if (rest.empty() || rest.back() != '*') m_pattern += '*';
  // Stars at the ends only: the text between them is sought as it stands.
  std::string_view core = rest;
  while (!core.empty() && core.front() == '*') core.remove_prefix(1);
  while (!core.empty() && core.back() == '*') core.remove_suffix(1);
  m_literal = core.find_first_of("*?[\\^") == std::string_view::npos;
  m_sought.clear();
  for (char c : core) m_sought += Lower(c);
  // The two rarest bytes are found once here, so each search reuses them.
  m_keys = RareBytes(m_sought);
}

bool EventFilter::Needed() const {
  // Filtering is needed unless every type passes (All ticked, or the flags other than All equal
  // kAllTypeFlags - 1) and the text is empty.
  bool allTypes = flag(TypeFlag::All) || (m_flags & ~static_cast<unsigned>(TypeFlag::All)) == kAllTypeFlags - 1;
  return !allTypes || !m_text.empty();
}

bool EventFilter::TypePasses(char letter) const {
  if (flag(TypeFlag::All)) return true;
  // The line's level letter picks its flag; a letter of kind Other passes whatever is ticked.
  unsigned f = FlagOf(tw::EventKindOf(letter));
  return f == 0 || (m_flags & f) != 0;
}

bool EventFilter::TextMatches(std::string_view line) const {
  if (m_text.empty()) return true;
  // On the literal path, a leading '!' flips the search result. The wildcard path passes the '!'
  // inside m_pattern to WildcardMatch, building a std::string from the line for it.
  if (m_literal) return (FindNoCase(line, m_sought, m_keys) != std::string_view::npos) != m_negated;
  return tw::WildcardMatch(std::string(line), m_pattern.c_str());
}

bool EventFilter::Passes(std::string_view line) const {
  return TypePasses(tw::EventLevelLetter(line)) && TextMatches(line);
}

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the bytes at p are sought (lower case) without regard to case.
bool EqualsAt(const char* p, std::string_view sought) {
  for (size_t i = 0; i < sought.size(); ++i)
    if (Lower(p[i]) != sought[i]) return false;
  return true;
}

// A one-byte text: the first of its two cases.
size_t FindByte(std::string_view text, char lower) {
  // Upper case is sought only before the first lower-case hit, so the earlier of the two is
  // returned. Example: for 'a' in "xAya", memchr finds 'a' at 3, then 'A' within the first 3 bytes
  // at 1.
  char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 32) : lower;
  const void* a = std::memchr(text.data(), lower, text.size());
  size_t at = a ? static_cast<size_t>(static_cast<const char*>(a) - text.data()) : std::string_view::npos;
  if (upper != lower) {
    const void* b = std::memchr(text.data(), upper, a ? at : text.size());
    if (b) at = static_cast<size_t>(static_cast<const char*>(b) - text.data());
  }
  return at;
}

}  // namespace

NoCaseKeys RareBytes(std::string_view sought) {
  NoCaseKeys keys;
  // Fewer than two bytes need no keys; FindNoCase handles those lengths before it reads any.
  if (sought.size() < 2) return keys;
  size_t k1 = 0;
  for (size_t i = 1; i < sought.size(); ++i)
    if (Rarity(sought[i]) > Rarity(sought[k1])) k1 = i;
  // k2 starts at an index other than k1 and the loop skips k1, so the two keys always differ.
  // Example: "ez" gives k1 = 1 (score 26) and k2 = 0.
  size_t k2 = k1 == 0 ? 1 : 0;
  for (size_t i = 0; i < sought.size(); ++i)
    if (i != k1 && Rarity(sought[i]) > Rarity(sought[k2])) k2 = i;
  return {k1, k2};
}

size_t FindNoCase(std::string_view text, std::string_view sought) {
  return FindNoCase(text, sought, RareBytes(sought));
}

size_t FindNoCase(std::string_view text, std::string_view sought, NoCaseKeys keys) {
  // An empty sought text matches at 0.
  if (sought.empty()) return 0;
  if (sought.size() > text.size()) return std::string_view::npos;
  if (sought.size() == 1) return FindByte(text, sought[0]);
  // Two bytes of the text, the rarest ones, are tested at 16 places at
  // once (letters folded to lower case by setting bit 0x20, which lets a
  // few other bytes through too); each place where both agree is compared
  // whole.
  const size_t k1 = keys.first, k2 = keys.second;
  const char* base = text.data();
  // Example: a 100-byte text and a 4-byte sought text give 97 starts, 0 to 96.
  const size_t places = text.size() - sought.size() + 1;  // starts a match may have
  size_t start = 0;
#if defined(__SSE2__)
  const char fold1 = IsLetter(sought[k1]) ? 0x20 : 0, fold2 = IsLetter(sought[k2]) ? 0x20 : 0;
  const __m128i f1 = _mm_set1_epi8(fold1), f2 = _mm_set1_epi8(fold2);
  const __m128i b1 = _mm_set1_epi8(sought[k1]), b2 = _mm_set1_epi8(sought[k2]);
  // start + 16 <= places keeps each 16-byte load inside the text: the last byte read is start + 15
  // + k, at most places - 1 + sought.size() - 1 = text.size() - 1.
  for (; start + 16 <= places; start += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + start + k1));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + start + k2));
    __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, f1), b1), _mm_cmpeq_epi8(_mm_or_si128(b, f2), b2));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(both));
    // Bit i of mask stands for start + i. Bits are tried lowest first, so the first match is
    // returned, and each bit is cleared once tried.
    while (mask) {
      size_t at = start + static_cast<size_t>(__builtin_ctz(mask));
      if (EqualsAt(base + at, sought)) return at;
      mask &= mask - 1;
    }
  }
#endif
  // The starts left over from the 16-wide blocks, or all of them without SSE2, are tried one by
  // one, with the first key as a quick test.
  for (; start < places; ++start)
    if (Lower(base[start + k1]) == sought[k1] && EqualsAt(base + start, sought)) return start;
  return std::string_view::npos;
}

void FilteredLines::Reset(const EventFilter& filter) {
  m_filter = filter;
  m_lines.clear();
  m_done = 0;
}

size_t FilteredLines::RowAtOrAfter(size_t line) const {
  return static_cast<size_t>(std::lower_bound(m_lines.begin(), m_lines.end(), line) - m_lines.begin());
}

size_t FilteredLines::Continue(const LogFile& file) {
  // Each call goes on from m_done to the LineCount of this moment, so lines counted later are
  // taken up by a later call. It returns only the lines added.
  const size_t total = file.LineCount();
  const size_t before = m_lines.size();
  const EventFilter& f = m_filter;
  const bool typesAll = f.flag(TypeFlag::All);
  const bool literal = f.m_text.empty() || f.m_literal;
  std::string chunk;
  while (m_done < total) {
    // A chunk of whole lines, at least one.
    const size_t first = m_done;
    const uint64_t from = file.LineStart(first);
    size_t lastLine = first;
    uint64_t to = file.LineEnd(first);
    // A first line of kReadChunk bytes or more is read alone. Otherwise the chunk runs to the line
    // holding from + kReadChunk and drops that line when it ends past the limit, keeping at least
    // the first line.
    if (to - from < LogFile::kReadChunk) {
      uint64_t limit = from + LogFile::kReadChunk;
      lastLine = std::min(total - 1, file.index().LineAt(limit));
      to = file.LineEnd(lastLine);
      if (to > limit && lastLine > first) to = file.LineEnd(--lastLine);
    }
    // On a failed read the loop stops with m_done unchanged, so the next call tries the same chunk
    // again.
    if (!file.Read(from, to, chunk)) break;
    auto lineText = [&](size_t line) {
      size_t s = static_cast<size_t>(file.LineStart(line) - from);
      size_t e = static_cast<size_t>(file.LineEnd(line) - from);
      // Offsets are relative to from, and e is cut to what was read; the line's '\n' and a '\r'
      // before it are stripped.
      e = std::min(e, chunk.size());
      std::string_view t(chunk.data() + s, e > s ? e - s : 0);
      if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
      if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
      return t;
    };
    // With All ticked, the type letter is not read at all.
    auto typeOk = [&](size_t line) { return typesAll || f.TypePasses(tw::EventLevelLetter(lineText(line))); };
    if (!literal) {
      for (size_t line = first; line <= lastLine; ++line)
        if (typeOk(line) && f.TextMatches(lineText(line))) m_lines.push_back(static_cast<uint32_t>(line));
    } else if (f.m_text.empty()) {
      for (size_t line = first; line <= lastLine; ++line)
        if (typeOk(line)) m_lines.push_back(static_cast<uint32_t>(line));
    } else {
      // Seek the text through the whole chunk; each hit names its line.
      std::string_view all(chunk);
      size_t line = first;
      size_t pos = 0;
      auto pass = [&](size_t l) {
        if (typeOk(l)) m_lines.push_back(static_cast<uint32_t>(l));
      };
      while (line <= lastLine) {
        // For literal text one search runs over the whole chunk rather than line by line; lines
        // between hits are judged without being searched.
        size_t hit = FindNoCase(all.substr(pos), f.m_sought, f.m_keys);
        size_t hitLine = lastLine + 1;
        if (hit != std::string_view::npos) {
          hit += pos;
          hitLine = file.index().LineAt(from + hit);
          // A hit that runs over a line end belongs to no line.
          if (hit + f.m_sought.size() > static_cast<size_t>(file.LineEnd(hitLine) - from) - 1) {
            // For a hit over a line end, a negated filter passes the lines before it and still has
            // hitLine to judge; otherwise the lines before are skipped. Either way the search goes
            // on one byte later.
            if (f.m_negated)
              for (; line < hitLine; ++line) pass(line);
            else
              line = hitLine;
            pos = hit + 1;
            continue;
          }
        }
        // A negated filter passes each line before the hit and drops the line with the hit. With
        // no hit left, hitLine is past lastLine and every remaining line passes.
        if (f.m_negated) {
          for (; line < hitLine; ++line) pass(line);
        } else if (hitLine <= lastLine) {
          pass(hitLine);
        }
        if (hitLine > lastLine) break;
        line = hitLine + 1;
        if (line > lastLine) break;
        // One hit settles a line, so the search goes on from the next line's start.
        pos = static_cast<size_t>(file.LineStart(line) - from);
      }
    }
    // The next chunk starts after this chunk's last line.
    m_done = lastLine + 1;
  }
  return m_lines.size() - before;
}
