// MessageTable: adding, reading and removing the compact list entries.
#include "messagetable.h"

#include <algorithm>
#include <limits>

namespace avwr {

void MessageTable::Clear() {
  m_entries.clear();
  m_entries.shrink_to_fit();
  m_text.clear();
  m_text.shrink_to_fit();
}

void MessageTable::Reserve(size_t entries, size_t textBytes) {
  m_entries.reserve(entries);
  m_text.reserve(textBytes);
}

void MessageTable::Add(uint32_t file, const ScannedMessage& message) {
  Entry e;
  e.offset = message.offset;
  e.date = message.fields.date;
  e.length = static_cast<uint32_t>(std::min<uint64_t>(message.length, std::numeric_limits<uint32_t>::max()));
  e.file = file;
  e.listed = message.headersEnded;
  // The block of text is addressed by 32 bits: beyond 4 GiB of values the
  // rest are listed without them.
  const size_t need = message.fields.from.size() + message.fields.to.size() + message.fields.subject.size();
  if (m_text.size() + need < std::numeric_limits<uint32_t>::max()) {
    e.text = static_cast<uint32_t>(m_text.size());
    e.fromLength = static_cast<uint16_t>(message.fields.from.size());
    e.toLength = static_cast<uint16_t>(message.fields.to.size());
    e.subjectLength = static_cast<uint16_t>(message.fields.subject.size());
    m_text += message.fields.from;
    m_text += message.fields.to;
    m_text += message.fields.subject;
  }
  m_entries.push_back(e);
}

std::string_view MessageTable::From(size_t i) const {
  const Entry& e = m_entries[i];
  return std::string_view(m_text).substr(e.text, e.fromLength);
}
std::string_view MessageTable::To(size_t i) const {
  const Entry& e = m_entries[i];
  return std::string_view(m_text).substr(e.text + e.fromLength, e.toLength);
}
std::string_view MessageTable::Subject(size_t i) const {
  const Entry& e = m_entries[i];
  return std::string_view(m_text).substr(e.text + e.fromLength + e.toLength, e.subjectLength);
}

HeaderFields MessageTable::Fields(size_t i) const {
  HeaderFields f;
  f.from = std::string(From(i));
  f.to = std::string(To(i));
  f.subject = std::string(Subject(i));
  f.date = static_cast<time_t>(m_entries[i].date);
  return f;
}

void MessageTable::RemoveShifting(size_t i) {
  if (i >= m_entries.size()) return;
  const Entry gone = m_entries[i];
  m_entries.erase(m_entries.begin() + static_cast<long>(i));
  for (Entry& e : m_entries)
    if (e.file == gone.file && e.offset > gone.offset) e.offset -= gone.length;
}

size_t MessageTable::MemoryBytes() const { return m_entries.capacity() * sizeof(Entry) + m_text.capacity(); }

}  // namespace avwr
