// MessageListModel: refresh, sorting, selection and cell texts of the
// message list.
#include "messagelistmodel.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>

namespace avwr {

// Orders 0 to 3 sort ascending by From, To, Subject or Date, and 4 to 7 sort descending. Clicking
// the current column flips direction: order 1 with column 1 gives 5, and 5 gives (5 + 4) % 8 = 1.
// Another column starts ascending.
int SortOrderAfterClick(int order, int column) {
  if (column < 0 || column >= kListColumns) return order;
  if (order >= 0 && order < 8 && order % 4 == column) return (order + 4) % 8;
  return column;
}

// Dates of 0 or less, and dates whose text does not fit the buffer, give an empty text; otherwise
// the locale's date and time format is used.
std::string ListDateText(time_t when) {
  if (when <= 0) return {};
  struct tm tm {};
  localtime_r(&when, &tm);
  char buf[64];
  if (strftime(buf, sizeof buf, "%x %X", &tm) == 0) return {};
  return buf;
}

// The source is dropped without Release.
void MessageListModel::Detach() {
  m_source = nullptr;
  m_rows.clear();
  m_selected.clear();
}

bool MessageListModel::Refresh(MessageSource* source) {
  if (!source) return false;
  std::vector<ListedMessage> kept;
  // A selection is kept only across a refresh of the same source, and the messages are copied
  // before the rows are cleared.
  if (source == m_source) kept = SelectedMessages();
  if (m_source && m_source != source) m_source->Release();
  m_source = source;
  m_rows.clear();
  m_selected.clear();
  // The result is ignored. For FolderMessageSource this call starts its watch or drops the changes
  // seen so far.
  source->Exists();
  // On failure the model stays attached with no rows.
  if (!source->CanList() || !source->Open()) return false;
  const MessageTable& table = source->Table();
  m_rows.reserve(table.size());
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].listed) m_rows.push_back(static_cast<uint32_t>(i));
  Sort();
  m_selected.assign(m_rows.size(), false);
  // Each message selected before marks the first equal one listed now.
  if (!kept.empty()) {
    // NUL separators keep the fields apart, so From "ab" with To "c" differs from From "a" with To
    // "bc".
    auto keyOf = [](int64_t date, std::string_view from, std::string_view to, std::string_view subject) {
      std::string k = std::to_string(date);
      k += '\0';
      k += from;
      k += '\0';
      k += to;
      k += '\0';
      k += subject;
      return k;
    };
    std::unordered_map<std::string, std::vector<const ListedMessage*>> wanted;
    // Messages with equal keys share one list. Each match also needs the same file, and it removes
    // one entry, so N selected duplicates mark at most N rows.
    for (const ListedMessage& old : kept) wanted[keyOf(old.date, old.from, old.to, old.subject)].push_back(&old);
    // The scan ends early once every wanted message has been found.
    for (size_t r = 0; r < m_rows.size() && !wanted.empty(); ++r) {
      const uint32_t i = m_rows[r];
      auto it = wanted.find(keyOf(table[i].date, table.From(i), table.To(i), table.Subject(i)));
      if (it == wanted.end()) continue;
      auto now = source->GetMessage(static_cast<int>(i));
      if (!now) continue;
      auto& olds = it->second;
      auto same = std::find_if(olds.begin(), olds.end(), [&](const ListedMessage* o) { return o->file == now->file; });
      if (same == olds.end()) continue;
      m_selected[r] = true;
      olds.erase(same);
      if (olds.empty()) wanted.erase(it);
    }
  }
  // Text, Date and Sort still read the source's table after Close.
  source->Close();
  return true;
}

bool MessageListModel::CheckForChanges() {
  if (!m_source || !m_source->HasChanged()) return false;
  // Refresh with the same source carries the selection over.
  Refresh(m_source);
  return true;
}

void MessageListModel::Sort() {
  // An order outside 0 to 7 leaves the rows in table order.
  if (!m_source || m_sortOrder < 0 || m_sortOrder >= 8) return;
  const MessageTable& t = m_source->Table();
  const int column = m_sortOrder % 4;
  const bool down = m_sortOrder >= 4;
  auto key = [&](uint32_t i) -> std::string_view {
    switch (column) {
      case 0: return t.From(i);
      case 1: return t.To(i);
      default: return t.Subject(i);
    }
  };
  // Texts compare byte by byte as unsigned characters (string_view does),
  // dates as numbers; equal ones keep the source's order.
  if (column == 3)
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](uint32_t a, uint32_t b) {
      return down ? t[a].date > t[b].date : t[a].date < t[b].date;
    });
  else
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](uint32_t a, uint32_t b) {
      int c = key(a).compare(key(b));
      return down ? c > 0 : c < 0;
    });
}

void MessageListModel::ColumnClick(int column) {
  m_sortOrder = SortOrderAfterClick(m_sortOrder, column);
  // The selection follows the messages rather than the row positions: the table indices of
  // selected rows are collected before the sort, then looked up again by binary search.
  std::vector<uint32_t> selectedIndices;
  for (size_t r = 0; r < m_rows.size(); ++r)
    if (m_selected[r]) selectedIndices.push_back(m_rows[r]);
  Sort();
  std::sort(selectedIndices.begin(), selectedIndices.end());
  for (size_t r = 0; r < m_rows.size(); ++r)
    m_selected[r] = std::binary_search(selectedIndices.begin(), selectedIndices.end(), m_rows[r]);
}

std::string MessageListModel::Text(size_t row, ListColumn column) const {
  if (!m_source || row >= m_rows.size()) return {};
  const MessageTable& t = m_source->Table();
  const uint32_t i = m_rows[row];
  if (i >= t.size()) return {};  // the listing changed since the rows were made
  switch (column) {
    case ListColumn::From: return std::string(t.From(i));
    case ListColumn::To: return std::string(t.To(i));
    case ListColumn::Subject: return std::string(t.Subject(i));
    case ListColumn::Date: return ListDateText(static_cast<time_t>(t[i].date));
  }
  return {};
}

time_t MessageListModel::Date(size_t row) const {
  // Returns 0 for a bad row or an index that is no longer in the table.
  if (!m_source || row >= m_rows.size() || m_rows[row] >= m_source->Table().size()) return 0;
  return static_cast<time_t>(m_source->Table()[m_rows[row]].date);
}

void MessageListModel::Select(size_t row, bool on) {
  // A row outside the selection is ignored.
  if (row < m_selected.size()) m_selected[row] = on;
}
void MessageListModel::SelectAll() { m_selected.assign(m_rows.size(), true); }
void MessageListModel::ClearSelection() { m_selected.assign(m_rows.size(), false); }

size_t MessageListModel::SelectedCount() const {
  return static_cast<size_t>(std::count(m_selected.begin(), m_selected.end(), true));
}

std::vector<size_t> MessageListModel::SelectedRows() const {
  std::vector<size_t> out;
  for (size_t r = 0; r < m_selected.size(); ++r)
    if (m_selected[r]) out.push_back(r);
  return out;
}

std::unique_ptr<ListedMessage> MessageListModel::MessageAt(size_t row) const {
  if (!m_source || row >= m_rows.size()) return nullptr;
  // Each call builds a new ListedMessage from the source.
  return m_source->GetMessage(static_cast<int>(m_rows[row]));
}

std::vector<ListedMessage> MessageListModel::SelectedMessages() const {
  std::vector<ListedMessage> out;
  for (size_t r : SelectedRows())
    if (auto m = MessageAt(r)) out.push_back(*m);
  return out;
}

long MessageListModel::RowOfIndex(uint32_t index) const {
  // A linear search; -1 means the index is not listed.
  for (size_t r = 0; r < m_rows.size(); ++r)
    if (m_rows[r] == index) return static_cast<long>(r);
  return -1;
}

}  // namespace avwr
