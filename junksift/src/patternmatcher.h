// PatternListMatcher: a pattern list's "*literal*" entries found in one
// pass over a text; the entries with inner wildcards are left to the
// wildcard matcher, which is asked only when the text holds the letters it
// would look for first (tw::WildcardRequiredRun), each run of the list
// looked for once.
//
// The literals (letters compared without regard to case) are kept as
// positions in the list's own entries, sorted, each with a link to the
// longest other literal that begins it. At a place of the text that a
// small filter lets through (the first byte of a one-letter literal; the
// first two bytes of a longer one, and then the whole of a two- or
// three-letter one or a hash of the first four of a longer one) a binary
// search finds the greatest literal not above the text from there; the
// literals that begin the text there are exactly those of its link chain
// no longer than what it shares with the text.
// Memory: about 16 bytes per entry beside the list itself (8 more for a
// list of up to 16,384 entries, whose hash filter is sparser), and 16 KB
// for the first two bytes, whatever the letters and lengths; building
// sorts the literals once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filterconfig.h"

class PatternListMatcher {
 public:
  explicit PatternListMatcher(std::shared_ptr<const PatternList> list);

  // The literal of an entry "*literal*" whose literal holds no wildcard
  // character (* ? [ ^ \): such an entry matches exactly the texts that
  // hold the literal, letters compared without regard to case. False for
  // every other entry.
  static bool PlainLiteral(std::string_view pattern, std::string* literal = nullptr);

  const PatternList& List() const { return *m_list; }
  long ListUseCount() const { return m_list.use_count(); }

  // The entries that match text (up to its first NUL, as the wildcard
  // matcher reads it), in list order: plain entries from the one pass,
  // the others by asking wildcard(entry) - which must match the same text
  // with the wildcard matcher - unless the text lacks the entry's
  // required run (the answer is then the wildcard matcher's early one).
  // A null text is no text: wildcard(entry) is asked for every entry
  // that is not plain. hit(entry) is called for each; the first one ends
  // the search unless count. Gives the number of hits.
  // The entries handed to wildcard and hit are followed by a NUL.
  int Hits(const char* text, bool count, const std::function<bool(std::string_view)>& wildcard,
           const std::function<void(std::string_view)>& hit) const;

  // found[i] set for each plain entry i whose literal occurs in text (up
  // to its first NUL); other entries stay 0. found is resized to the list.
  void FindLiterals(const char* text, std::vector<char>& found) const;

 private:
  // found[key] set for each key whose text occurs; resized to m_keys.
  void FindKeys(const char* text, std::vector<char>& found) const;
  // The text of a key: a plain entry's literal or a run.
  std::string_view KeyText(int32_t key) const;
  // Whether any literal may begin at p (p[0] is not NUL).
  bool MayBeginAt(const unsigned char* p) const;

  std::shared_ptr<const PatternList> m_list;
  std::vector<char> m_plain;               // per entry: a plain literal
  std::vector<std::string> m_runs;         // the distinct required runs of the other entries
  std::vector<int32_t> m_runOf;            // per entry: its run in m_runs, -1 for none
  std::vector<char> m_negated;             // per entry: begins with "!"
  bool m_runsInPass = false;               // the runs are keys of the pass
  size_t m_keys = 0;                       // key numbers: entries, then runs when in the pass
  size_t m_keyCount = 0;                   // keys with a text (plain literals and runs)
  size_t m_plainCount = 0;
  std::vector<int32_t> m_sorted;           // the keys with a text, by their upper-cased text
  std::vector<int32_t> m_link;             // per place in m_sorted: the place of the longest
                                           // key text that begins its text, -1 for none
  std::array<uint64_t, 4> m_firstOfOne{};  // bits: first bytes of one-letter texts
  std::vector<uint64_t> m_firstTwo;        // bits: first two bytes of two- and three-letter
                                           // texts (empty when there are none)
  std::vector<uint64_t> m_firstPairs;      // bits: first two bytes of every text of two letters or more
  std::vector<uint64_t> m_rawPairs;        // bits: the first two bytes as they may stand in a text,
                                           // either case, as a little-endian number
  std::vector<uint64_t> m_firstFour;       // bits: hashes of the first four bytes of longer texts
  uint32_t m_fourShift = 32;               // hash >> shift gives the bit
};

// The matcher for a cached list, built once per list and kept while the
// list is cached.
std::shared_ptr<const PatternListMatcher> MatcherFor(const std::shared_ptr<const PatternList>& list);
