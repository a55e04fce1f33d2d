// MessageTable: adding, reading and removing the compact list entries.
#include "messagetable.h"

#include <algorithm>
#include <limits>

namespace avwr {

// shrink_to_fit gives the memory of a large listing back, which clear alone would keep.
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
  // Lengths above 4 GiB are stored as the uint32_t maximum.
  e.length = static_cast<uint32_t>(std::min<uint64_t>(message.length, std::numeric_limits<uint32_t>::max()));
  e.file = file;
  e.listed = message.headersEnded;
  // The block of text is addressed by 32 bits: beyond 4 GiB of values the
  // rest are listed without them.
  const size_t need = message.fields.from.size() + message.fields.to.size() + message.fields.subject.size();
  // The test is strict, so every offset and end stays below the uint32_t maximum. When it fails,
  // text and the three lengths stay 0, and From, To and Subject give empty views for that entry.
  if (m_text.size() + need < std::numeric_limits<uint32_t>::max()) {
    e.text = static_cast<uint32_t>(m_text.size());
    e.fromLength = static_cast<uint16_t>(message.fields.from.size());
    e.toLength = static_cast<uint16_t>(message.fields.to.size());
    e.subjectLength = static_cast<uint16_t>(message.fields.subject.size());
    m_text += message.fields.from;
    m_text += message.fields.to;
    m_text += message.fields.subject;
  }
  // The entry is kept whether or not its values fit, so entry i always matches the i-th Add.
  m_entries.push_back(e);
}

std::string_view MessageTable::From(size_t i) const {
  const Entry& e = m_entries[i];
  // The view points into m_text and is only good until the block next changes (Add, RemoveFile,
  // Clear).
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

void MessageTable::RemoveCuts(uint32_t file, const std::vector<Cut>& cuts) {
  if (cuts.empty()) return;
  // before[i] is the total length of cuts 0..i-1. Example: cuts {100,50} and {300,20} give before
  // = {0,50,70}.
  std::vector<uint64_t> before(cuts.size() + 1, 0);  // bytes cut before cut i
  for (size_t i = 0; i < cuts.size(); ++i) before[i + 1] = before[i] + cuts[i].length;
  size_t kept = 0;
  for (size_t i = 0; i < m_entries.size(); ++i) {
    Entry e = m_entries[i];
    if (e.file == file) {
      // upper_bound finds the first cut that starts after the entry, so n is the number of cuts
      // starting at or before it.
      auto at = std::upper_bound(cuts.begin(), cuts.end(), e.offset,
                                 [](uint64_t offset, const Cut& c) { return offset < c.offset; });
      const size_t n = static_cast<size_t>(at - cuts.begin());
      // An entry is dropped only when a cut starts exactly at its offset. Example with the cuts
      // above: an entry at 300 gives n=2 and is dropped; one at 400 moves to 330.
      if (n > 0 && cuts[n - 1].offset == e.offset) continue;
      e.offset -= before[n];
    }
    // Compacting in place keeps the order of all entries, and entries of other files are
    // untouched. The values of dropped entries stay in m_text; only RemoveFile rebuilds the block.
    m_entries[kept++] = e;
  }
  m_entries.resize(kept);
}

void MessageTable::RemoveFile(uint32_t file) {
  // Returns early so the block is not rebuilt when no entry matches.
  if (std::none_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.file == file; })) return;
  std::vector<Entry> entries;
  std::string text;
  entries.reserve(m_entries.size());
  text.reserve(m_text.size());
  for (const Entry& e : m_entries) {
    if (e.file == file) continue;
    Entry kept = e;
    // The text block is rebuilt with only the values of the kept entries, each entry pointed at
    // its new place.
    kept.text = static_cast<uint32_t>(text.size());
    text.append(m_text, e.text, size_t{e.fromLength} + e.toLength + e.subjectLength);
    entries.push_back(kept);
  }
  m_entries = std::move(entries);
  m_text = std::move(text);
}

// Capacities count reserved but unused space too.
size_t MessageTable::MemoryBytes() const { return m_entries.capacity() * sizeof(Entry) + m_text.capacity(); }

}  // namespace avwr
