// LineIndex: the byte offset of every line start of a log, in blocks of
// 32-bit offsets from a 64-bit base, so a line costs 4 bytes and a log
// may pass 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class LineIndex {
 public:
  // Lines a block holds; each block is allocated whole when it is begun.
  static constexpr size_t kBlockLines = 4096;

  void Clear();
  // Adds the start of the next line (offsets only grow).
  void Add(uint64_t offset) {
    if (!m_blocks.empty()) {
      Block& last = m_blocks.back();
      if (last.relative.size() < kBlockLines && offset - last.base <= UINT32_MAX) {
        last.relative.push_back(static_cast<uint32_t>(offset - last.base));
        ++m_count;
        return;
      }
    }
    AddInNewBlock(offset);
  }
  size_t size() const { return m_count; }
  uint64_t operator[](size_t line) const;
  // The line that holds the byte at offset (offset at or after line 0).
  size_t LineAt(uint64_t offset) const;
  // Bytes the index takes.
  size_t MemoryBytes() const;

 private:
  void AddInNewBlock(uint64_t offset);

  struct Block {
    uint64_t base = 0;
    std::vector<uint32_t> relative;  // offsets minus base
  };
  std::vector<Block> m_blocks;
  std::vector<size_t> m_firstLine;  // the number of each block's first line
  size_t m_count = 0;
};
