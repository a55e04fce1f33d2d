// CListsPage and CWordsPage: the Patterns and Words pages of the
// configuration sheet. Each lists the lists of its kind in the rules
// folder; a double-click or Edit opens one in the list editor, New makes
// an empty list and Delete removes the user's file of one.
#pragma once

#include "ccsdialogs.h"
#include "listfiles.h"

class wxListCtrl;
class wxListEvent;

enum ListsPageControl {
  IDC_WORD_LISTS = 2008,
  IDC_PATTERN_LISTS = 2032,
  IDC_LIST_NEW = 2093,
  IDC_LIST_EDIT = 2094,
  IDC_LIST_DELETE = 2095,
};

class CListsPage : public CCSPropertyPage {
 public:
  CListsPage(CCSPropertySheet& sheet, ListKind kind = ListKind::Pattern);
  void InitPage() override;
  void OnContextHelp() override { sheet().OnContextHelp(); }

 protected:
  // Adds the lists of the page's kind found in the rules folder.
  void AddListFiles();
  void OnDoubleClick();
  void OnNew();
  void OnDelete();

 private:
  ListKind m_kind;
  wxListCtrl* m_list;
};

class CWordsPage : public CListsPage {
 public:
  explicit CWordsPage(CCSPropertySheet& sheet) : CListsPage(sheet, ListKind::Word) {}
};

// The index of the first selected item of a list control, -1 when none.
long GetFirstSelectedItem(wxListCtrl* list);
