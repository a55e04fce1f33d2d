// MessageListModel: the message list as data: the rows of the current
// source (an index into its listing each), their order by a sort order,
// which rows are selected, the texts of each cell, and the refresh that
// follows the source's changes and keeps the selected messages selected.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "messagesource.h"

namespace avwr {

// The list's columns.
enum class ListColumn { From = 0, To = 1, Subject = 2, Date = 3 };
inline constexpr int kListColumns = 4;
// Sort orders 0..3: From, To, Subject, Date ascending; 4..7 the same
// descending; any other value: the source's order.
inline constexpr int kDefaultSortOrder = 3;

// Next sort order after a click on a column: the current column flips its
// direction ((v + 4) mod 8), another column sorts by it ascending.
int SortOrderAfterClick(int order, int column);

class MessageListModel {
 public:
  int sortOrder() const { return m_sortOrder; }
  void SetSortOrder(int order) { m_sortOrder = order; }
  MessageSource* source() const { return m_source; }

  // Lists source (a null source changes nothing). When it is the current
  // source, the messages selected before stay selected (each selected
  // message marks the first equal message listed now). False when the
  // source cannot be listed (the list is then empty).
  bool Refresh(MessageSource* source);
  // Refreshes when the current source says it changed; true when it did.
  bool CheckForChanges();
  // The column clicked: the next sort order, the rows sorted again (the
  // selection goes with its rows).
  void ColumnClick(int column);
  // Forgets the source (its node is going).
  void Detach();

  size_t rows() const { return m_rows.size(); }
  // A cell's text (the date in the locale's short date and time form).
  std::string Text(size_t row, ListColumn column) const;
  time_t Date(size_t row) const;
  bool IsSelected(size_t row) const { return row < m_selected.size() && m_selected[row]; }
  void Select(size_t row, bool on);
  void SelectAll();
  void ClearSelection();
  size_t SelectedCount() const;
  std::vector<size_t> SelectedRows() const;
  // The messages of the selected rows, in list order.
  std::vector<ListedMessage> SelectedMessages() const;
  std::unique_ptr<ListedMessage> MessageAt(size_t row) const;
  // The row that shows the message at index i of the source's listing, or
  // -1.
  long RowOfIndex(uint32_t index) const;

  // Bytes the rows take (beside the source's listing), for the benchmark.
  size_t MemoryBytes() const { return m_rows.capacity() * sizeof(uint32_t) + m_selected.capacity() / 8; }

 private:
  void Sort();

  MessageSource* m_source = nullptr;
  int m_sortOrder = kDefaultSortOrder;
  std::vector<uint32_t> m_rows;  // indices into the source's listing
  std::vector<bool> m_selected;
};

// A date as the list shows it: the locale's short date, a blank, its time.
std::string ListDateText(time_t when);

}  // namespace avwr
