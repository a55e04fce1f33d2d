// CListsPage and CWordsPage: the list pages over the rules folder.
#include "listspage.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

#include "filterconfig.h"
#include "listeditor.h"

// Searching from -1 starts before the first item. The list is single-selection, so this is the
// only selected item.
long GetFirstSelectedItem(wxListCtrl* list) {
  return list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

// One class serves both pages. The kind chooses the window name, the list's control id and the
// texts from ListKindInfoFor.
CListsPage::CListsPage(CCSPropertySheet& sheet, ListKind kind) : CCSPropertyPage(sheet), m_kind(kind) {
  const ListKindInfo& info = ListKindInfoFor(kind);
  SetName(kind == ListKind::Pattern ? "CListsPage" : "CWordsPage");
  auto* outer = new wxBoxSizer(wxVERTICAL);
  auto* intro = new wxStaticText(this, wxID_ANY, info.introduction);
  intro->Wrap(440);
  outer->Add(intro, 0, wxALL, 10);
  m_list = new wxListCtrl(this, kind == ListKind::Pattern ? IDC_PATTERN_LISTS : IDC_WORD_LISTS, wxDefaultPosition,
                          wxSize(440, 200), wxLC_REPORT | wxLC_SINGLE_SEL);
  m_list->InsertColumn(0, info.column, wxLIST_FORMAT_LEFT, 420);
  outer->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, IDC_LIST_NEW, "&New"), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, IDC_LIST_EDIT, "&Edit..."), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, IDC_LIST_DELETE, "&Delete"));
  outer->Add(buttons, 0, wxALL, 10);
  SetSizer(outer);
  m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OnDoubleClick(); });
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnNew(); }, IDC_LIST_NEW);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDoubleClick(); }, IDC_LIST_EDIT);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDelete(); }, IDC_LIST_DELETE);
}

// The list is read from the rules folder again each time the page is set up.
void CListsPage::InitPage() { AddListFiles(); }

// Clears and refills the list, one row for each name in the order ListNames gives them.
void CListsPage::AddListFiles() {
  m_list->DeleteAllItems();
  long row = 0;
  for (const std::string& name : ListNames(m_kind, RulesFolder()))
    m_list->InsertItem(row++, wxString::FromUTF8(name));
}

// Shared by double-click and the Edit button. With nothing selected it does nothing, and the page
// counts as modified only when the editor saved.
void CListsPage::OnDoubleClick() {
  long item = GetFirstSelectedItem(m_list);
  if (item < 0) return;
  std::string name(m_list->GetItemText(item).ToUTF8());
  if (OpenListEditor(this, m_kind, name)) SetModified();
}

void CListsPage::OnNew() {
  wxTextEntryDialog ask(this, "Name of the new list:", "New List");
  if (ask.ShowModal() != wxID_OK) return;
  // Trim() cuts the right end and Trim(false) the left, so "  spam " becomes "spam".
  std::string name(ask.GetValue().Trim().Trim(false).ToUTF8());
  if (!CreateList(m_kind, name)) {
    wxMessageBox("A list cannot be made with that name: it exists already or is not a plain file name.",
                 "Hollowmere Pro", wxOK | wxICON_EXCLAMATION, this);
    return;
  }
  // The list is refilled so the new one appears, then it is selected by name. If it is not found,
  // the editor still opens. The page is marked modified even when the editor is cancelled, since
  // the new list was created.
  AddListFiles();
  long item = m_list->FindItem(-1, wxString::FromUTF8(name));
  if (item >= 0) m_list->SetItemState(item, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  OpenListEditor(this, m_kind, name);
  SetModified();
}

void CListsPage::OnDelete() {
  long item = GetFirstSelectedItem(m_list);
  if (item < 0) return;
  std::string name(m_list->GetItemText(item).ToUTF8());
  // A plan with an empty question offers no deletion. Its notice is shown instead.
  const ListDeletePlan plan = PlanListDelete(m_kind, name);
  if (plan.question.empty()) {
    wxMessageBox(wxString::FromUTF8(plan.notice), "Hollowmere Pro", wxOK | wxICON_INFORMATION, this);
    return;
  }
  if (wxMessageBox(wxString::FromUTF8(plan.question), "Hollowmere Pro", wxYES_NO | wxICON_QUESTION, this) != wxYES)
    return;
  // The list is refilled and the page marked modified even after a failed delete.
  if (!DeleteList(m_kind, name))
    wxMessageBox(wxString::Format("The list \"%s\" could not be deleted.", wxString::FromUTF8(name)),
                 "Hollowmere Pro", wxOK | wxICON_ERROR, this);
  AddListFiles();
  SetModified();
}
