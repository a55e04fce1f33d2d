// ListEditorDialog: a plain-text editor of one pattern or word list, one
// entry a line, that saves the list as it is or sorted. It shows a
// ListEditorModel. OpenListEditor is the way in for every window that
// names a list (the list pages, the rule editor's list links).
#pragma once

#include <string>

#include "ccsdialogs.h"
#include "listfiles.h"

class wxTextCtrl;

enum ListEditorControl {
  IDC_LIST_TEXT = 2031,
  IDC_LIST_HINT = 2035,
  IDC_SORT_AND_SAVE = 2058,
};

class ListEditorDialog : public CCSDialog {
 public:
  // The model has the list open already.
  ListEditorDialog(wxWindow* parent, ListEditorModel& model);
  void OnContextHelp() override;

 private:
  void Save(ListEditorModel::SortMode mode);

  ListEditorModel& m_model;
  wxTextCtrl* m_text;
  // Whether the list's bytes were UTF-8 (else each byte is one character).
  bool m_utf8 = true;
};

// Opens the editor on a list of the rules folder ("spam" for spam.lst).
// Does nothing for a name that would leave the folder. True when the list
// was saved.
bool OpenListEditor(wxWindow* parent, ListKind kind, const std::string& listName);
