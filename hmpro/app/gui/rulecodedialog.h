// RuleCodeDialog: one rule's name, enabled mark, rating and script body,
// with the script test; and SyntaxEditCtrl, the editor that colours the
// rule-script language as it is typed. Both show a RuleCodeModel.
#pragma once

#include <optional>
#include <string>

#include <wx/stc/stc.h>

#include "ccsdialogs.h"
#include "rulecodemodel.h"
#include "scriptcolour.h"

class wxButton;
class wxCheckBox;
class wxSpinButton;
class wxSpinEvent;
class wxTextCtrl;

// The dialog's control ids.
enum RuleCodeControl {
  IDC_RULE_CODE_EDITOR = 2039,
  IDC_RULE_CHECK = 2066,
  IDC_RULE_ENABLED = 2073,
  IDC_RULE_NAME = 2074,
  IDC_RULE_RATING = 2075,
  IDC_RULE_RATING_SPIN = 2076,
};

inline constexpr int kRuleCodeHelpTopic = 112;

// The editor: a container lexer that styles each line with the colouring
// walk (style n is ColourClass n), the list names of list functions as
// underlined hotspots, and an error mark.
class SyntaxEditCtrl : public wxStyledTextCtrl {
 public:
  static constexpr int kErrorStyle = kColourClassCount;
  static constexpr int kCheckSourceId = 2067;

  SyntaxEditCtrl(wxWindow* parent, bool editable);
  void SetEditorFont();
  void ColouriseAll();
  // Marks bytes [start, end) of the text (teal on dark red) and puts the
  // caret at its start. The mark outlives every colouring of the text
  // until the text is edited.
  void MarkError(size_t start, size_t end);
  bool editable() const { return m_editable; }
  // Whether an error mark is shown.
  bool errorMarked() const { return m_errorMark.has_value(); }
  // Puts the rule's bytes into the editor whole (NUL bytes too), with no
  // undo history.
  void SetBody(const std::string& body);
  // The editor's bytes whole.
  std::string Body();

 private:
  // The bytes [from, to) of the text that show an error.
  struct ErrorMark {
    int from, to;
  };
  void Colourise(int from, int to);
  void OnStyleNeeded(wxStyledTextEvent& e);
  void OnModified(wxStyledTextEvent& e);
  void OnDoubleClick(wxStyledTextEvent& e);
  void OnContextMenu(wxContextMenuEvent& e);

  bool m_editable;
  SyntaxColours m_colours;
  std::optional<ErrorMark> m_errorMark;
};

class RuleCodeDialog : public CCSDialog {
 public:
  RuleCodeDialog(wxWindow* parent, RuleCodeModel& model);

  static constexpr const char* kFileDialogTitle = "Select Test Message File";
  static constexpr const char* kTestFileName = "Script Test Email.txt";
  static constexpr const char* kTestFilter =
      "Text files (*.txt)|*.txt|Message Files (*.msg)|*.msg|All files (*.*)|*.*";

  SyntaxEditCtrl* editor() { return m_editor; }
  // The script test on a chosen message file (the Check button asks for
  // one first). The text of the box it shows.
  std::string RunTest(const std::string& messagePath);

 private:
  void OnOK(wxCommandEvent&);
  void OnCancel(wxCommandEvent&);
  void OnCheck(wxCommandEvent&);
  void OnHelp(wxCommandEvent&);
  void OnRatingSpin(wxSpinEvent& e);
  void OnRatingKillFocus(wxFocusEvent& e);
  void StorePosition();
  void TakeFields();
  void ShowError(const ScriptTestResult& result);

  RuleCodeModel& m_model;
  SyntaxEditCtrl* m_editor;
  wxTextCtrl* m_name;
  wxCheckBox* m_enabled;
  wxTextCtrl* m_rating;
  wxSpinButton* m_spin;
  wxButton* m_check;
  wxButton* m_ok;
};
