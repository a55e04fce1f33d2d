// PatternList: the entries of a pattern list in one text, each ended by a
// NUL, with their places; a big list costs little more than its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class PatternList {
 public:
  // An entry's place in the text.
  struct Span {
    uint32_t start;
    uint32_t size;
  };

  class const_iterator {
   public:
    const_iterator(const PatternList* list, size_t index) : m_list(list), m_index(index) {}
    std::string_view operator*() const { return (*m_list)[m_index]; }
    const_iterator& operator++() {
      ++m_index;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
    bool operator!=(const const_iterator& other) const { return m_index != other.m_index; }

   private:
    const PatternList* m_list;
    size_t m_index;
  };

  // The most text a list holds: places are 32-bit.
  static constexpr size_t kMaxText = UINT32_MAX - 1;

  PatternList() = default;
  PatternList(std::initializer_list<std::string_view> entries);
  // The list of the entries at spans of text, in order and apart, whose
  // byte after each span (the line end after it, say; or the end of the
  // text) is free to become its NUL. When much of text lies outside every
  // span, the entries are moved together and the rest given back.
  PatternList(std::string text, std::vector<Span> spans);

  // Appends a copy of entry (up to its first NUL). False, with the list
  // unchanged, when the text would pass kMaxText.
  bool push_back(std::string_view entry);

  size_t size() const { return m_spans.size(); }
  bool empty() const { return m_spans.empty(); }
  // Entry i; its data() is followed by a NUL.
  std::string_view operator[](size_t i) const {
    return std::string_view(m_text.data() + m_spans[i].start, m_spans[i].size);
  }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, m_spans.size()); }
  // The bytes the list holds (its text and places).
  size_t MemoryBytes() const { return m_text.capacity() + m_spans.capacity() * sizeof(Span); }

  bool operator==(const PatternList& other) const;

 private:
  std::string m_text;
  std::vector<Span> m_spans;
};
