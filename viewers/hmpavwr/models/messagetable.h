// MessageTable: what a source found at its last listing, kept small (the
// place of each message and its four list values in one shared block of
// text), so a list of 100,000 messages costs a few megabytes. Bodies are
// never held.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "dayfilescan.h"

namespace avwr {

class MessageTable {
 public:
  struct Entry {
    uint64_t offset = 0;   // in its file
    int64_t date = 0;
    uint32_t length = 0;   // bytes, through its "." line (clamped)
    uint32_t text = 0;     // where its values start in the text block
    uint32_t file = 0;     // which file of the source
    uint16_t fromLength = 0, toLength = 0, subjectLength = 0;
    bool listed = false;   // its header block ends: the list shows it
  };

  void Clear();
  // A message of file number `file`.
  void Add(uint32_t file, const ScannedMessage& message);
  size_t size() const { return m_entries.size(); }
  const Entry& operator[](size_t i) const { return m_entries[i]; }
  std::string_view From(size_t i) const;
  std::string_view To(size_t i) const;
  std::string_view Subject(size_t i) const;
  HeaderFields Fields(size_t i) const;
  // A range of bytes cut out of a file.
  struct Cut {
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  // Removes the entries of file number `file` that start where a cut does
  // (cuts in place order); the later ones move back by the bytes cut
  // before them.
  void RemoveCuts(uint32_t file, const std::vector<Cut>& cuts);
  // Removes every entry of file number `file` (and their values).
  void RemoveFile(uint32_t file);
  // Bytes held, for the benchmark.
  size_t MemoryBytes() const;
  void Reserve(size_t entries, size_t textBytes);

 private:
  std::vector<Entry> m_entries;
  std::string m_text;
};

}  // namespace avwr
