// HeaderFields: the fields of one header block, each upper-case name once
// with its value, in ascending byte order of the names. Held in one sorted
// vector (one allocation for a whole header, where a tree takes one per
// field); offers the lookups of a std::map that its readers use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class HeaderFields {
 public:
  using value_type = std::pair<std::string, std::string>;
  using const_iterator = std::vector<value_type>::const_iterator;

  const_iterator begin() const { return m_fields.begin(); }
  const_iterator end() const { return m_fields.end(); }
  size_t size() const { return m_fields.size(); }
  bool empty() const { return m_fields.empty(); }

  // The field with this name, or end().
  const_iterator find(std::string_view name) const {
    auto it = LowerBound(name);
    return it != m_fields.end() && it->first == name ? const_iterator(it) : end();
  }
  // The value of the field with this name, made empty when absent.
  std::string& operator[](std::string_view name) {
    Settle();
    auto it = LowerBound(name);
    if (it == m_fields.end() || it->first != name) {
      // The user macros are set before the block is read: room for the
      // block's fields too, taken once.
      if (m_fields.empty()) {
        m_fields.reserve(kFieldsReserve + kRoomAfterSettle);
        it = m_fields.begin();
      }
      it = m_fields.emplace(it, std::string(name), std::string());
      ++m_settled;
    }
    return it->second;
  }

  // Reading a header block: Add each field in the order the block gives
  // them (a name may come again), then Settle once: the last occurrence of
  // each name stays, as if each had been assigned in turn. Fields there
  // were before the first Add count as coming first. Lookups wait for
  // Settle.
  void Add(std::string name, std::string value) {
    if (m_settled == m_fields.size()) m_fields.reserve(m_settled + kFieldsReserve);
    m_fields.emplace_back(std::move(name), std::move(value));
  }
  void Settle() {
    const size_t n = m_fields.size();
    if (m_settled == n) return;
    // The positions are sorted (by name, then position), not the fields:
    // each field then moves once, into a vector of its own. The first
    // eight bytes of each name, as one big-endian number, decide most
    // comparisons.
    struct Entry {
      uint64_t prefix;
      uint32_t index;
    };
    // The positions of a header of real mail fit on the stack.
    Entry onStack[kSettleOnStack];
    std::unique_ptr<Entry[]> onHeap;
    Entry* order = onStack;
    if (n > kSettleOnStack) {
      onHeap = std::make_unique_for_overwrite<Entry[]>(n);
      order = onHeap.get();
    }
    for (size_t i = 0; i < n; ++i) {
      const std::string& name = m_fields[i].first;
      unsigned char bytes[8] = {};
      std::memcpy(bytes, name.data(), std::min<size_t>(8, name.size()));
      uint64_t prefix = 0;
      for (unsigned char b : bytes) prefix = prefix << 8 | b;
      order[i] = {prefix, static_cast<uint32_t>(i)};
    }
    std::sort(order, order + n, [this](const Entry& a, const Entry& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      int c = m_fields[a.index].first.compare(m_fields[b.index].first);
      return c < 0 || (c == 0 && a.index < b.index);
    });
    std::vector<value_type> settled;
    settled.reserve(n + kRoomAfterSettle);
    for (size_t i = 0; i < n; ++i) {
      // Of each run of one name, the last stays.
      if (i + 1 < n && m_fields[order[i + 1].index].first == m_fields[order[i].index].first) continue;
      settled.push_back(std::move(m_fields[order[i].index]));
    }
    m_fields = std::move(settled);
    m_settled = m_fields.size();
  }

 private:
  // Fields of a header block of real mail: a few dozen at most.
  static constexpr size_t kFieldsReserve = 32;
  // Fields set after the block is read (the user macros) without growing.
  static constexpr size_t kRoomAfterSettle = 5;
  // Fields whose sort positions Settle keeps on the stack.
  static constexpr size_t kSettleOnStack = 64;

  std::vector<value_type>::iterator LowerBound(std::string_view name) {
    return std::lower_bound(m_fields.begin(), m_fields.end(), name,
                            [](const value_type& field, std::string_view n) { return field.first < n; });
  }
  std::vector<value_type>::const_iterator LowerBound(std::string_view name) const {
    return std::lower_bound(m_fields.begin(), m_fields.end(), name,
                            [](const value_type& field, std::string_view n) { return field.first < n; });
  }

  std::vector<value_type> m_fields;  // sorted by name, each name once, but for Adds not yet settled
  size_t m_settled = 0;              // the fields before them
};
