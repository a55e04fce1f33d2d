// The words of a MIME part's header or body: each distinct upper-case
// word with the number of its occurrences, and the distinct words in
// ascending byte order for the list walks of the filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Longest token that counts as a word; longer ones are skipped.
inline constexpr size_t kMaxWordLength = 40;

// Whether a byte separates words (the 32 delimiters: blank, tab, CR, LF
// and . , / < > { } \ " ' ! 0xA3 $ % ^ & * ( ) - + ? | ` 0xAC _ : ;).
bool IsWordDelimiter(unsigned char c);

class ChunkWords {
 public:
  ChunkWords();

  // Splits text at the delimiters and counts every token of at most
  // kMaxWordLength bytes, upper-cased (A-Z). When the table would take
  // more than maxBytes (a body of random bytes has millions of distinct
  // "words"), it is given up: false, and the table is empty again.
  bool AddText(std::string_view text, size_t maxBytes = std::numeric_limits<size_t>::max());
  // Makes a table of chosen words: from the first call on, AddText counts
  // only the words chosen (exactly as given, like Count) and passes over
  // the others, so the table stays as small as the choice. A chosen word
  // is among size(), Sorted() and total() once the text holds it.
  void Choose(std::string_view word);
  // The bytes the table holds room for.
  size_t MemoryBytes() const;

  // Occurrences of the word exactly as given (0 when absent).
  int Count(std::string_view word) const;
  bool Contains(std::string_view word) const { return Count(word) > 0; }
  // Number of distinct words.
  size_t size() const { return m_distinct; }
  bool empty() const { return m_distinct == 0; }
  // Every occurrence counted.
  size_t total() const { return m_total; }
  // The distinct words in ascending byte order; sorted on the first call
  // after text was added (only the list walks of the filter need order).
  const std::vector<std::string_view>& Sorted() const;

 private:
  // A word of at most kMaxWordLength bytes as five 8-byte groups, the
  // bytes after its end zero (how m_chars holds each word as well), and
  // its hash.
  static constexpr size_t kGroups = (kMaxWordLength + 7) / 8;
  struct Key {
    uint64_t group[kGroups];
    size_t length;
    uint32_t hash;
  };
  // One distinct word, 8 bytes so that more of the table stays in cache:
  // its tag (the hash's bits from the sixth up, the length below them;
  // 0 marks a free slot, words are never empty) and where m_chars holds
  // it, in groups. There a head group holds its count (low 32 bits) and
  // its length (high 32 bits), and its groups follow.
  struct Slot {
    uint32_t tag;
    uint32_t offset;
  };
  void AddWord(const Key& key);
  // Records a new word with its count in the free slot i; past m_maxBytes
  // sets m_overLimit instead.
  void Insert(const Key& key, size_t i, int count);
  // Stores it there, the room being there (groups: what m_chars takes,
  // its head group included).
  void Store(const Key& key, size_t i, size_t groups, int count);
  // The slot holding the word, or the free slot where it would go.
  size_t Probe(const Key& key) const;
  void Grow();
  // Room for at least this many groups in m_chars.
  void ReserveChars(size_t groups);

  // The distinct words, each a head group and the word zero-padded to
  // whole groups, two at least. Room for 1 + kGroups more is always kept,
  // so that a new word is stored with one copy of fixed size.
  std::unique_ptr<uint64_t[]> m_chars;
  size_t m_charsUsed = 0;  // groups
  size_t m_charsRoom = 0;  // groups
  // Open addressing, linear probing, at most half full; a power of two.
  std::unique_ptr<Slot[]> m_slots;
  size_t m_slotCount = 0;
  size_t m_distinct = 0;  // words with a count
  size_t m_used = 0;      // slots taken (chosen words not found yet too)
  size_t m_maxBytes = std::numeric_limits<size_t>::max();
  bool m_overLimit = false;
  bool m_chosenOnly = false;
  mutable std::vector<std::string_view> m_sorted;
  mutable bool m_sortedValid = true;
  size_t m_total = 0;
};
