// CRulesPage: the Rules page of the configuration sheet, and
// RulesListCtrl, its list of rules whose rating column the mouse buttons
// step. Both show a RuleListModel; the model reads and writes the rule
// files and the settings.
#pragma once

#include <functional>

#include <wx/listctrl.h>
#include <wx/timer.h>

#include "ccsdialogs.h"
#include "rulelistmodel.h"

class wxButton;
class wxImageList;

// The page's control ids.
enum RulesPageControl {
  IDC_RULES_LIST = 2006,
  IDC_RULE_NEW = 2061,
  IDC_RULE_EDIT = 2062,
  IDC_RULE_DELETE = 2063,
  IDC_RULE_COPY = 2064,
};

// The list: report view, "Rules" and "Rating" columns. A press of the left
// (down 0.1) or right (up 0.1) button on an item's rating steps it at once
// and again while the button is held.
class RulesListCtrl : public wxListCtrl {
 public:
  RulesListCtrl(wxWindow* parent, RuleListModel& model);

  // Shows the model's items again (text, icon, rating).
  void ShowItems();
  void ShowItem(int index);
  // Column 0 or 1 at a point of the list's item area; -1 when no item.
  int ItemAt(const wxPoint& point, int* column) const;
  // The window that receives the list's mouse events.
  wxWindow* ItemArea();
  // "Rules" takes the client width less a sixth of it, "Rating" the sixth.
  void SizeColumns();

  // The page is told after each step (marks the page modified).
  std::function<void()> onRatingChanged;
  std::function<void(int)> onIconClicked;

 private:
  static constexpr int kRightTimer = 102, kLeftTimer = 103;
  void OnButtonDown(wxMouseEvent& e, int step, int timerId);
  void OnButtonUp(wxMouseEvent& e);
  void OnRepeat(wxTimerEvent& e);
  void OnCaptureLost(wxMouseCaptureLostEvent&) { StopRepeat(); }
  void StopRepeat();
  void Step();

  RuleListModel& m_model;
  int m_item = -1;
  int m_step = 0;
  wxTimer m_repeatTimer;
  RatingRepeat m_repeat;
};

class CRulesPage : public CCSPropertyPage {
 public:
  explicit CRulesPage(CCSPropertySheet& sheet);
  ~CRulesPage() override;
  void InitPage() override;
  void OnOK() override;
  void OnContextHelp() override { sheet().OnContextHelp(); }

  static constexpr const char* kIntroduction =
      "Hollowmere has the following rules defined. Rules can be switched on or off by clicking to the left of a "
      "rule name and the rating adjusted using the left && right mouse buttons in the rating column or double "
      "click a rule name to edit all the details.";

  RuleListModel& model() { return m_model; }

 private:
  static constexpr int kDragTimer = 101;
  static constexpr int kDragTimerMs = 150;
  // Width in pixels of the mark at the left of a name that a click flips.
  static constexpr int kMarkWidth = 16;

  void UpdateButtons();
  std::vector<int> Selected() const;
  void Failed(const std::string& text);
  void EditRule(int index);
  void Focus(int index);

  void OnNew(wxCommandEvent&);
  void OnEdit(wxCommandEvent&);
  void OnDelete(wxCommandEvent&);
  void OnCopy(wxCommandEvent&);
  void OnActivated(wxListEvent& e);
  void OnBeginLabelEdit(wxListEvent& e);
  void OnEndLabelEdit(wxListEvent& e);
  void OnBeginDrag(wxListEvent& e);
  void OnDragUp(wxMouseEvent& e);
  void OnDragTimer(wxTimerEvent&);
  void OnSelection(wxListEvent& e);

  RuleListModel m_model;
  RulesListCtrl* m_list;
  wxImageList* m_images;
  wxButton* m_new;
  wxButton* m_edit;
  wxButton* m_delete;
  wxButton* m_copy;
  int m_dragIndex = -1;
  wxTimer m_dragTimer;
};

// The four marks of bitmap 2007 (16 x 9): enabled and disabled system
// rule, enabled and disabled user rule; their main colours, for tests.
namespace rulemarks {
inline constexpr unsigned char kEnabled[3] = {0, 160, 0};
inline constexpr unsigned char kDisabled[3] = {200, 0, 0};
inline constexpr unsigned char kUser[3] = {255, 200, 0};
inline constexpr unsigned char kSystem[3] = {0, 0, 200};
}  // namespace rulemarks
