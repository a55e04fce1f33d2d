// CRulesPage and RulesListCtrl: the Rules page's controls over its model.
#include "rulespage.h"

#include <wx/button.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "appvalues.h"
#include "rulecodedialog.h"

namespace {

// Caption of every message box the page shows.
constexpr const char* kTitle = "Hollowmere Pro";
// Pixel size of one rule mark; the image list is made at this size, and a left click at x 0 to 16
// of a row counts as a click on the mark.
constexpr int kMarkW = 16, kMarkH = 9;

// One mark: a square for the enabled state, a bar for the rule's kind.
wxBitmap Mark(int icon) {
  // Bit 0 of icon picks the disabled or enabled colour and bit 1 the user or system colour, so
  // icon 3 is a disabled user rule; the first three bytes of each table serve as red, green and
  // blue.
  wxImage image(kMarkW, kMarkH);
  const unsigned char* state = (icon & 1) ? rulemarks::kDisabled : rulemarks::kEnabled;
  const unsigned char* kind = (icon & 2) ? rulemarks::kUser : rulemarks::kSystem;
  for (int y = 0; y < kMarkH; ++y)
    for (int x = 0; x < kMarkW; ++x) {
      // Columns 1 to 9 take the state colour and 11 to 14 the kind colour; columns 0, 10 and 15
      // stay white as gaps.
      if (x >= 1 && x <= 9)
        image.SetRGB(x, y, state[0], state[1], state[2]);
      else if (x >= 11 && x <= 14)
        image.SetRGB(x, y, kind[0], kind[1], kind[2]);
      else
        image.SetRGB(x, y, 255, 255, 255);
    }
  return wxBitmap(image);
}

}  // namespace

// ------------------------------------------------------------ RulesListCtrl

RulesListCtrl::RulesListCtrl(wxWindow* parent, RuleListModel& model)
    : wxListCtrl(parent, IDC_RULES_LIST, wxDefaultPosition, wxSize(440, 260), wxLC_REPORT | wxLC_EDIT_LABELS),
      m_model(model),
      m_repeatTimer(this) {
  // Left and right presses on the item area step the rating down and up, each under its own timer
  // id; releases end the repeat.
  SetName("RulesList");
  wxWindow* area = ItemArea();
  area->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) { OnButtonDown(e, -1, kLeftTimer); });
  area->Bind(wxEVT_RIGHT_DOWN, [this](wxMouseEvent& e) { OnButtonDown(e, +1, kRightTimer); });
  area->Bind(wxEVT_LEFT_UP, &RulesListCtrl::OnButtonUp, this);
  area->Bind(wxEVT_RIGHT_UP, &RulesListCtrl::OnButtonUp, this);
  area->Bind(wxEVT_MOUSE_CAPTURE_LOST, &RulesListCtrl::OnCaptureLost, this);
  Bind(wxEVT_TIMER, &RulesListCtrl::OnRepeat, this);
  // The size event is passed on, and the widths are set only after it has been handled.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    CallAfter([this] { SizeColumns(); });
  });
}

// Gives the name column five sixths of the client width and the rating column the rest; at 440
// pixels that is 367 and 73. Nothing happens until both columns exist.
void RulesListCtrl::SizeColumns() {
  if (GetColumnCount() < 2) return;
  int width = GetClientSize().x;
  SetColumnWidth(0, width - width / 6);
  SetColumnWidth(1, width / 6);
}

// Falls back to the control itself when no child of that class is found.
wxWindow* RulesListCtrl::ItemArea() {
  // The generic list draws its items in a child window of its own, which
  // gets their mouse events.
  for (wxWindow* child : GetChildren())
    if (wxString(child->GetClassInfo()->GetClassName()) == "wxListMainWindow") return child;
  return this;
}

// The mark index also goes into the item data; index must be within the model's items.
void RulesListCtrl::ShowItem(int index) {
  const RuleItem& item = m_model.items()[index];
  SetItem(index, 0, wxString::FromUTF8(item.name), item.Icon());
  SetItem(index, 1, item.RatingText());
  SetItemData(index, item.Icon());
}

// Trims or extends the rows to the model's count, then rewrites every row, so rows always mirror
// the model's order.
void RulesListCtrl::ShowItems() {
  int count = int(m_model.items().size());
  while (GetItemCount() > count) DeleteItem(GetItemCount() - 1);
  while (GetItemCount() < count) InsertItem(GetItemCount(), wxString());
  for (int i = 0; i < count; ++i) ShowItem(i);
}

// Returns -1 when no item is under point; otherwise the column is 1 when x is past the first
// column's width. HitTest is not const, hence the cast.
int RulesListCtrl::ItemAt(const wxPoint& point, int* column) const {
  int flags = 0;
  long item = const_cast<RulesListCtrl*>(this)->HitTest(point, flags);
  if (item == wxNOT_FOUND) return -1;
  if (column) *column = point.x >= GetColumnWidth(0) ? 1 : 0;
  return int(item);
}

// A press outside the rating column goes to the default handling; one on a rating steps once at
// once, then repeats on a one-shot timer until release.
void RulesListCtrl::OnButtonDown(wxMouseEvent& e, int step, int timerId) {
  int column = 0;
  int item = ItemAt(e.GetPosition(), &column);
  if (item < 0 || column != 1) {
    if (item >= 0 && step < 0 && e.GetPosition().x >= 0 && e.GetPosition().x <= 16 && onIconClicked) {
      // The mark left of the name: the page flips it after the default
      // handling has selected the item.
      CallAfter([this, item] { onIconClicked(item); });
    }
    e.Skip();
    return;
  }
  m_item = item;
  m_step = step;
  Step();
  wxWindow* area = ItemArea();
  // Capturing keeps the release coming to the item area even off the control; it is taken only
  // once, to match the single release in StopRepeat.
  if (!area->HasCapture()) area->CaptureMouse();
  area->SetCursor(wxCursor(step < 0 ? wxCURSOR_POINT_LEFT : wxCURSOR_POINT_RIGHT));
  // The timer id records which button started the repeat; OnRepeat is bound without an id, so
  // either one arrives there.
  m_repeatTimer.SetOwner(this, timerId);
  m_repeatTimer.StartOnce(m_repeat.Start());
}

// With no repeat running the release belongs to the default handling.
void RulesListCtrl::OnButtonUp(wxMouseEvent& e) {
  if (m_item < 0) {
    e.Skip();
    return;
  }
  StopRepeat();
}

// Clearing m_item also makes a late timer event do nothing.
void RulesListCtrl::StopRepeat() {
  m_repeatTimer.Stop();
  m_item = -1;
  wxWindow* area = ItemArea();
  area->SetCursor(wxNullCursor);
  if (area->HasCapture()) area->ReleaseMouse();
}

// Each tick steps once and rearms with the next delay from m_repeat.
void RulesListCtrl::OnRepeat(wxTimerEvent&) {
  if (m_item < 0) return;
  Step();
  m_repeatTimer.StartOnce(m_repeat.Next());
}

// The index is checked again because the model may have shrunk since the press. The cell and the
// page change only when the model reports a change.
void RulesListCtrl::Step() {
  if (m_item < 0 || m_item >= int(m_model.items().size())) return;
  if (m_model.StepRating(m_item, m_step)) {
    SetItem(m_item, 1, m_model.items()[m_item].RatingText());
    if (onRatingChanged) onRatingChanged();
  }
}

// ---------------------------------------------------------------- CRulesPage

CRulesPage::CRulesPage(CCSPropertySheet& sheet)
    : CCSPropertyPage(sheet), m_model(DefaultRulesFolder()), m_dragTimer(this, kDragTimer) {
  SetName("RulesPage");
  auto* outer = new wxBoxSizer(wxVERTICAL);
  auto* intro = new wxStaticText(this, wxID_ANY, kIntroduction);
  intro->Wrap(440);
  outer->Add(intro, 0, wxALL, 10);

  // Image i is Mark(i), so an item's Icon() value indexes the list directly.
  m_list = new RulesListCtrl(this, m_model);
  m_images = new wxImageList(kMarkW, kMarkH, false, 4);
  for (int icon = 0; icon < 4; ++icon) m_images->Add(Mark(icon));
  m_list->AssignImageList(m_images, wxIMAGE_LIST_SMALL);  // the list owns it
  m_list->AppendColumn("Rules");
  m_list->AppendColumn("Rating");
  outer->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  m_new = new wxButton(this, IDC_RULE_NEW, "&New");
  m_edit = new wxButton(this, IDC_RULE_EDIT, "&Edit...");
  m_delete = new wxButton(this, IDC_RULE_DELETE, "&Delete");
  m_copy = new wxButton(this, IDC_RULE_COPY, "Co&py");
  for (wxButton* b : {m_new, m_edit, m_delete, m_copy}) buttons->Add(b, 0, wxRIGHT, 6);
  outer->Add(buttons, 0, wxALL, 10);
  SetSizer(outer);

  // Rating steps mark the page modified; a mark click flips enabled, redraws the row and refreshes
  // the buttons.
  m_list->onRatingChanged = [this] { SetModified(); };
  m_list->onIconClicked = [this](int item) {
    m_model.ToggleEnabled(item);
    m_list->ShowItem(item);
    SetModified();
    UpdateButtons();
  };
  Bind(wxEVT_BUTTON, &CRulesPage::OnNew, this, IDC_RULE_NEW);
  Bind(wxEVT_BUTTON, &CRulesPage::OnEdit, this, IDC_RULE_EDIT);
  Bind(wxEVT_BUTTON, &CRulesPage::OnDelete, this, IDC_RULE_DELETE);
  Bind(wxEVT_BUTTON, &CRulesPage::OnCopy, this, IDC_RULE_COPY);
  m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, &CRulesPage::OnActivated, this);
  m_list->Bind(wxEVT_LIST_BEGIN_LABEL_EDIT, &CRulesPage::OnBeginLabelEdit, this);
  m_list->Bind(wxEVT_LIST_END_LABEL_EDIT, &CRulesPage::OnEndLabelEdit, this);
  m_list->Bind(wxEVT_LIST_BEGIN_DRAG, &CRulesPage::OnBeginDrag, this);
  // F2 renames the selected rule in place, as in a file manager.
  m_list->Bind(wxEVT_LIST_KEY_DOWN, [this](wxListEvent& e) {
    // Renaming in place applies only when exactly one rule is selected; other keys keep their
    // default handling.
    std::vector<int> selected = Selected();
    if (e.GetKeyCode() == WXK_F2 && selected.size() == 1)
      m_list->EditLabel(selected[0]);
    else
      e.Skip();
  });
  m_list->Bind(wxEVT_LIST_ITEM_SELECTED, &CRulesPage::OnSelection, this);
  m_list->Bind(wxEVT_LIST_ITEM_DESELECTED, &CRulesPage::OnSelection, this);
  // Drag drops are caught as releases on the item area, where the list's items take their mouse
  // events.
  m_list->ItemArea()->Bind(wxEVT_LEFT_UP, &CRulesPage::OnDragUp, this);
  Bind(wxEVT_TIMER, &CRulesPage::OnDragTimer, this, kDragTimer);
  UpdateButtons();
}

// Stops the timer so that no tick reaches a page being destroyed.
CRulesPage::~CRulesPage() { m_dragTimer.Stop(); }

// The model is loaded before the list is sized and filled, since the rows come from it.
void CRulesPage::InitPage() {
  m_model.Load();
  m_list->SizeColumns();
  m_list->ShowItems();
  UpdateButtons();
}

// A failed save is only reported; the page still closes.
void CRulesPage::OnOK() {
  if (!m_model.Save())
    wxMessageBox("The rule order, marks and ratings could not be saved.", kTitle, wxOK | wxICON_ERROR, this);
}

// Walks the selected items from -1 upward, so the indexes come in ascending order.
std::vector<int> CRulesPage::Selected() const {
  std::vector<int> out;
  long item = -1;
  while ((item = m_list->GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1) out.push_back(int(item));
  return out;
}

// Delete needs at least one selected user rule; Edit and Copy need exactly one selected rule of
// any kind.
void CRulesPage::UpdateButtons() {
  std::vector<int> selected = Selected();
  bool anyUser = false;
  for (int i : selected)
    if (i < int(m_model.items().size()) && m_model.items()[i].user) anyUser = true;
  m_delete->Enable(anyUser);
  m_copy->Enable(selected.size() == 1);
  m_edit->Enable(selected.size() == 1);
}

void CRulesPage::Failed(const std::string& text) {
  wxMessageBox(wxString::FromUTF8(text), kTitle, wxOK | wxICON_ERROR, this);
}

// Clears every other selection, then selects and focuses index and scrolls it into view.
void CRulesPage::Focus(int index) {
  for (int i : Selected()) m_list->SetItemState(i, 0, wxLIST_STATE_SELECTED);
  m_list->SetItemState(index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                       wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  m_list->EnsureVisible(index);
  m_list->SetFocus();
}

// AddNew returns the new rule's index, or a negative number with the reason in lastError.
void CRulesPage::OnNew(wxCommandEvent&) {
  int index = m_model.AddNew();
  if (index < 0) return Failed(m_model.lastError());
  m_list->ShowItems();
  Focus(index);
  SetModified();
  UpdateButtons();
}

void CRulesPage::OnCopy(wxCommandEvent&) {
  std::vector<int> selected = Selected();
  if (selected.empty()) return;
  int index = m_model.Copy(selected[0]);
  if (index < 0) return Failed(m_model.lastError());
  m_list->ShowItems();
  Focus(index);
  SetModified();
  UpdateButtons();
}

void CRulesPage::OnDelete(wxCommandEvent&) {
  std::vector<int> selected = Selected();
  // From the end, so that the indexes still to come stay valid.
  std::vector<std::string> names;
  for (int i : selected)
    if (m_model.items()[i].user) names.push_back(m_model.items()[i].name);
  for (const std::string& name : names) {
    wxString question = wxString::Format("Are you sure you wish to delete rule\n%s?", wxString::FromUTF8(name));
    if (wxMessageBox(question, kTitle, wxYES_NO | wxICON_QUESTION, this) != wxYES) continue;
    int index = m_model.Find(name);
    if (index >= 0 && !m_model.Delete(index)) Failed(m_model.lastError());
  }
  m_list->ShowItems();
  SetModified();
  UpdateButtons();
}

void CRulesPage::OnEdit(wxCommandEvent&) {
  std::vector<int> selected = Selected();
  if (!selected.empty()) EditRule(selected[0]);
}

void CRulesPage::OnActivated(wxListEvent& e) { EditRule(int(e.GetIndex())); }

// The dialog works on its own RuleCodeModel built from the item; on OK a rename is tried first,
// and the rating and mark are applied even when it fails. The buttons are refreshed either way.
void CRulesPage::EditRule(int index) {
  if (index < 0 || index >= int(m_model.items().size())) return;
  const RuleItem& item = m_model.items()[index];
  RuleCodeModel code(DefaultRulesFolder(), item.name, item.user, !item.disabled, item.rating);
  RuleCodeDialog dialog(this, code);
  if (dialog.ShowModal() == wxID_OK) {
    if (code.name() != m_model.items()[index].name) {
      RuleListModel::RenameResult r = m_model.Rename(index, code.name());
      if (r == RuleListModel::RenameResult::Exists)
        wxMessageBox(RuleListModel::kExistsText, kTitle, wxOK | wxICON_STOP, this);
      else if (r == RuleListModel::RenameResult::Failed)
        Failed(m_model.lastError());
    }
    m_model.ApplyEdit(index, code.rating(), code.enabled());
    // Stored with the rule's text, whatever the sheet's end.
    if (!m_model.StoreEdit(index)) Failed("The rule's rating and mark could not be saved.");
    m_list->ShowItem(index);
    SetModified();
  }
  UpdateButtons();
}

// Only user rules can be renamed in place.
void CRulesPage::OnBeginLabelEdit(wxListEvent& e) {
  int index = int(e.GetIndex());
  if (index < 0 || index >= int(m_model.items().size()) || !m_model.items()[index].user) e.Veto();
}

void CRulesPage::OnEndLabelEdit(wxListEvent& e) {
  // The list shows the model's name, not the typed text.
  e.Veto();
  if (e.IsEditCancelled()) return;
  // The rename goes through the model; the row is rewritten after the label edit has ended, if the
  // index still exists.
  int index = int(e.GetIndex());
  RuleListModel::RenameResult r = m_model.Rename(index, e.GetLabel().ToStdString(wxConvUTF8));
  if (r == RuleListModel::RenameResult::Exists)
    wxMessageBox(RuleListModel::kExistsText, kTitle, wxOK | wxICON_STOP, this);
  else if (r == RuleListModel::RenameResult::Failed)
    Failed(m_model.lastError());
  CallAfter([this, index] {
    if (index < int(m_model.items().size())) m_list->ShowItem(index);
  });
}

// A second begin-drag is ignored while one is under way; the timer ticks every kDragTimerMs for
// edge scrolling.
void CRulesPage::OnBeginDrag(wxListEvent& e) {
  if (m_dragIndex >= 0) return;
  m_dragIndex = int(e.GetIndex());
  m_list->ItemArea()->SetCursor(wxCursor(wxCURSOR_HAND));
  m_dragTimer.Start(kDragTimerMs);
}

// The release is passed on, and a release over no item moves nothing.
void CRulesPage::OnDragUp(wxMouseEvent& e) {
  e.Skip();
  if (m_dragIndex < 0) return;
  m_dragTimer.Stop();
  m_list->ItemArea()->SetCursor(wxNullCursor);
  int from = m_dragIndex;
  m_dragIndex = -1;
  int target = m_list->ItemAt(e.GetPosition(), nullptr);
  if (target >= 0 && m_model.Move(from, target)) {
    m_list->ShowItems();
    // Dragged downward, the rule lands one above the target: moved from 2 onto 5, it is focused at
    // 4.
    Focus(target > from ? target - 1 : target);
    SetModified();
  }
  UpdateButtons();
}

// Stops itself once no drag is running.
void CRulesPage::OnDragTimer(wxTimerEvent&) {
  if (m_dragIndex < 0) {
    m_dragTimer.Stop();
    return;
  }
  // Near the list's bottom or top edge the list scrolls by one item.
  wxWindow* area = m_list->ItemArea();
  wxPoint p = area->ScreenToClient(wxGetMousePosition());
  wxSize size = area->GetClientSize();
  // Only the 9 pixels just below or above the item area scroll; with top item 10 and 12 per page,
  // a pointer below shows item 22. Outside the area's width nothing scrolls.
  if (p.x < 0 || p.x >= size.x) return;
  long top = m_list->GetTopItem();
  if (p.y >= size.y && p.y <= size.y + 9) {
    long next = top + m_list->GetCountPerPage();
    if (next < m_list->GetItemCount()) m_list->EnsureVisible(next);
  } else if (p.y < 0 && p.y >= -9 && top > 0) {
    m_list->EnsureVisible(top - 1);
  }
}

// Skipped so the list's own selection handling also runs.
void CRulesPage::OnSelection(wxListEvent& e) {
  e.Skip();
  UpdateButtons();
}
