// PatternList: entries kept in one text.
#include "patternlist.h"

#include <cstring>

PatternList::PatternList(std::initializer_list<std::string_view> entries) {
  for (std::string_view e : entries) push_back(e);
}

PatternList::PatternList(std::string text, std::vector<Span> spans) : m_text(std::move(text)), m_spans(std::move(spans)) {
  size_t used = 0;
  for (const Span& s : m_spans) used += s.size + 1;
  if (used + used / 4 >= m_text.size()) {
    // Little lies between the entries (line ends, a few blank lines): each
    // entry's NUL goes on the byte after it, which is no entry's.
    if (!m_spans.empty() && size_t{m_spans.back().start} + m_spans.back().size == m_text.size()) m_text.push_back('\0');
    for (const Span& s : m_spans) m_text[size_t{s.start} + s.size] = '\0';
  } else {
    // The entries move down over what lies between them, in order, so none
    // is written over before it has moved; each gets its NUL.
    size_t to = 0;
    for (Span& s : m_spans) {
      if (s.start != to) std::memmove(m_text.data() + to, m_text.data() + s.start, s.size);
      s.start = static_cast<uint32_t>(to);
      to += s.size;
      m_text[to++] = '\0';
    }
    m_text.resize(to);
    m_text.shrink_to_fit();
  }
  m_spans.shrink_to_fit();
}

bool PatternList::push_back(std::string_view entry) {
  if (const void* nul = std::memchr(entry.data(), '\0', entry.size()))
    entry = entry.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - entry.data()));
  if (m_text.size() + entry.size() + 1 > kMaxText) return false;
  m_spans.push_back({static_cast<uint32_t>(m_text.size()), static_cast<uint32_t>(entry.size())});
  m_text.append(entry);
  m_text.push_back('\0');
  return true;
}

bool PatternList::operator==(const PatternList& other) const {
  if (size() != other.size()) return false;
  for (size_t i = 0; i < size(); ++i)
    if ((*this)[i] != other[i]) return false;
  return true;
}
