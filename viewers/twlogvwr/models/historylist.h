// HistoryList: the texts of a find or filter box, newest first: a text
// used again moves to the top (compared without regard to case), and the
// oldest of 20 makes room for a new one.
#pragma once

#include <string>
#include <vector>

class HistoryList {
 public:
  static constexpr size_t kMaxItems = 20;

  HistoryList() = default;
  explicit HistoryList(std::vector<std::string> items);
  // Puts text at the top. An empty text changes nothing.
  void Add(const std::string& text);
  const std::vector<std::string>& items() const { return m_items; }

 private:
  std::vector<std::string> m_items;
};
