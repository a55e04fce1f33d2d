// LineIndex: blocks of line-start offsets.
#include "lineindex.h"

#include <algorithm>
#include <limits>

void LineIndex::Clear() {
  m_blocks.clear();
  m_firstLine.clear();
  m_count = 0;
}

// A block begins when the last one is full or the offset lies more than UINT32_MAX past its base.
// Its base is this line's start, so the line's relative offset is 0.
void LineIndex::AddInNewBlock(uint64_t offset) {
  Block block;
  block.base = offset;
  block.relative.reserve(kBlockLines);
  block.relative.push_back(0);
  m_blocks.push_back(std::move(block));
  m_firstLine.push_back(m_count);
  ++m_count;
}

uint64_t LineIndex::operator[](size_t line) const {
  // Blocks are full but where a gap beyond 32 bits began one early: try
  // the block a full chain would hold first.
  size_t b = std::min(line / kBlockLines, m_blocks.size() - 1);
  if (m_firstLine[b] > line || line - m_firstLine[b] >= m_blocks[b].relative.size())
    b = static_cast<size_t>(std::upper_bound(m_firstLine.begin(), m_firstLine.end(), line) - m_firstLine.begin()) - 1;
  return m_blocks[b].base + m_blocks[b].relative[line - m_firstLine[b]];
}

size_t LineIndex::LineAt(uint64_t offset) const {
  auto block = std::upper_bound(m_blocks.begin(), m_blocks.end(), offset,
                                [](uint64_t value, const Block& b) { return value < b.base; });
  if (block == m_blocks.begin()) return 0;
  --block;
  size_t b = static_cast<size_t>(block - m_blocks.begin());
  // Clamping keeps the cast from wrapping. An offset beyond the block's 32-bit span still lands on
  // its last line.
  auto rel = static_cast<uint32_t>(std::min<uint64_t>(offset - block->base, std::numeric_limits<uint32_t>::max()));
  auto at = std::upper_bound(block->relative.begin(), block->relative.end(), rel);
  // upper_bound finds the first line start after the offset; the line before it holds the byte.
  return m_firstLine[b] + static_cast<size_t>(at - block->relative.begin()) - 1;
}

size_t LineIndex::MemoryBytes() const {
  // Capacities are counted, so the reserved but unused slots of each block count too.
  size_t bytes = m_blocks.capacity() * sizeof(Block) + m_firstLine.capacity() * sizeof(size_t);
  for (const Block& b : m_blocks) bytes += b.relative.capacity() * sizeof(uint32_t);
  return bytes;
}
