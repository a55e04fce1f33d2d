// SpoolNumbers: a set of spool numbers (the 20-bit numbers spool files
// are named after), one bit each: a session notes every file it makes,
// and a large mailbox costs it no more than the bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class SpoolNumbers {
 public:
  // Numbers are taken modulo 2^20, as spool names are.
  void Insert(uint32_t number);
  void Erase(uint32_t number);
  bool Contains(uint32_t number) const;
  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  // The numbers held, ascending.
  std::vector<uint32_t> Items() const;
  void Clear();

 private:
  static constexpr uint32_t kMask = 0xFFFFFu;
  static constexpr size_t kWords = (size_t{kMask} + 1) / 64;
  std::unique_ptr<uint64_t[]> m_bits;  // made at the first Insert
  size_t m_count = 0;
};
