// HistoryList: newest first, at most 20, no text twice.
#include "historylist.h"

#include <algorithm>

#include "textcase.h"

// Items given are kept in their order and only cut to the first kMaxItems. Duplicates among them
// are not removed here.
HistoryList::HistoryList(std::vector<std::string> items) : m_items(std::move(items)) {
  if (m_items.size() > kMaxItems) m_items.resize(kMaxItems);
}

void HistoryList::Add(const std::string& text) {
  if (text.empty()) return;
  // An earlier entry equal to the text in any case is erased, so the text moves to the top in its
  // new spelling. Only when none matches does a full list drop its last, oldest item.
  auto same = std::find_if(m_items.begin(), m_items.end(),
                           [&](const std::string& item) { return tw::EqualsNoCase(item, text); });
  if (same != m_items.end())
    m_items.erase(same);
  else if (m_items.size() >= kMaxItems)
    m_items.pop_back();
  m_items.insert(m_items.begin(), text);
}
