// RuleCodeDialog and SyntaxEditCtrl: the rule code dialog's controls over
// its model, the editor's colouring and the script test.
#include "rulecodedialog.h"

#include "fieldwidth.h"
#include "listeditor.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "appvalues.h"
#include "eventlog.h"
#include "twscript.h"

namespace {

constexpr const char* kTitle = "Hollowmere Pro";
constexpr int kSpinRange = 10000;
// The script area in characters of the editor's font: at least, and when
// the dialog opens without a stored size.
constexpr int kLeastColumns = 24, kLeastLines = 4;
constexpr int kOpeningColumns = 72, kOpeningLines = 16;
// Space around the dialog's rows.
constexpr int kMargin = 8;

// A settings colour: red in the low byte, then green, then blue.
wxColour FromSetting(unsigned value) { return wxColour(value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff); }

}  // namespace

// ------------------------------------------------------------ SyntaxEditCtrl

SyntaxEditCtrl::SyntaxEditCtrl(wxWindow* parent, bool editable)
    : wxStyledTextCtrl(parent, IDC_RULE_CODE_EDITOR), m_editable(editable) {
  SetName("RuleCodeEditor");
  m_colours.Load();
  SetLexer(wxSTC_LEX_CONTAINER);
  SetEOLMode(wxSTC_EOL_CRLF);
  SetMarginWidth(1, 0);
  UsePopUp(wxSTC_POPUP_NEVER);
  SetEditorFont();
  // A horizontal scroll bar only for lines wider than the window.
  SetScrollWidth(1);
  SetScrollWidthTracking(true);
  SetReadOnly(!editable);
  Bind(wxEVT_STC_STYLENEEDED, &SyntaxEditCtrl::OnStyleNeeded, this);
  Bind(wxEVT_STC_DOUBLECLICK, &SyntaxEditCtrl::OnDoubleClick, this);
  Bind(wxEVT_CONTEXT_MENU, &SyntaxEditCtrl::OnContextMenu, this);
  Bind(wxEVT_STC_MODIFIED, &SyntaxEditCtrl::OnModified, this);
}

void SyntaxEditCtrl::SetBody(const std::string& body) {
  const bool readOnly = GetReadOnly();
  SetReadOnly(false);
  ClearAll();
  // The length goes with the bytes: a NUL in a rule is shown, not an end.
  if (!body.empty()) AddTextRaw(body.data(), int(body.size()));
  EmptyUndoBuffer();
  SetReadOnly(readOnly);
}

std::string SyntaxEditCtrl::Body() {
  wxCharBuffer raw = GetTextRaw();
  return std::string(raw.data(), raw.length());
}

void SyntaxEditCtrl::SetEditorFont() {
  // The desktop's monospace font at the desktop's size: a fixed face may
  // be answered by a thin stand-in, and a fixed size ignores the user's.
  wxFont font(wxFontInfo(wxNORMAL_FONT->GetPointSize()).Family(wxFONTFAMILY_TELETYPE));
  StyleSetFont(wxSTC_STYLE_DEFAULT, font);
  StyleSetForeground(wxSTC_STYLE_DEFAULT, *wxBLACK);
  StyleSetBackground(wxSTC_STYLE_DEFAULT, *wxWHITE);
  StyleClearAll();
  for (int c = 0; c < kColourClassCount; ++c) StyleSetForeground(c, FromSetting(m_colours[ColourClass(c)]));
  StyleSetUnderline(int(ColourClass::Link), true);
  StyleSetHotSpot(int(ColourClass::Link), true);
  StyleSetForeground(kErrorStyle, FromSetting(0x808000));
  StyleSetBackground(kErrorStyle, FromSetting(0x000080));
}

void SyntaxEditCtrl::Colourise(int from, int to) {
  if (to <= from) return;
  wxCharBuffer raw = GetTextRangeRaw(from, to);
  std::string_view text(raw.data(), raw.length());
  Colouring colouring = ColouriseText(text);
  StartStyling(from);
  for (const ColourSpan& span : colouring.spans) SetStyling(int(span.length), int(span.colour));
  // The error mark stays over any colouring until the text is edited.
  if (m_errorMark) {
    const int markFrom = std::max(from, m_errorMark->from), markTo = std::min(to, m_errorMark->to);
    if (markTo > markFrom) {
      StartStyling(markFrom);
      SetStyling(markTo - markFrom, kErrorStyle);
    }
  }
}

void SyntaxEditCtrl::ColouriseAll() { Colourise(0, GetLength()); }

void SyntaxEditCtrl::OnStyleNeeded(wxStyledTextEvent& e) {
  // From the start of the first line not styled to the end of the line
  // asked for: the walk starts each line afresh.
  int from = PositionFromLine(LineFromPosition(GetEndStyled()));
  int to = GetLineEndPosition(LineFromPosition(e.GetPosition()));
  if (to < GetLength()) to = PositionFromLine(LineFromPosition(to) + 1);
  Colourise(from, std::min(to, GetLength()));
}

void SyntaxEditCtrl::MarkError(size_t start, size_t end) {
  if (m_errorMark) {
    m_errorMark.reset();
    ColouriseAll();
  }
  int length = GetLength();
  int from = std::min(int(start), length), to = std::min(int(end), length);
  if (to <= from) to = std::min(from + 1, length);  // an empty range still shows
  // The caret goes to the error; a selection would hide the mark's colours.
  GotoPos(from);
  if (to <= from) return;
  m_errorMark = ErrorMark{from, to};
  StartStyling(from);
  SetStyling(to - from, kErrorStyle);
}

void SyntaxEditCtrl::OnModified(wxStyledTextEvent& e) {
  e.Skip();
  if (!m_errorMark || !(e.GetModificationType() & (wxSTC_MOD_INSERTTEXT | wxSTC_MOD_DELETETEXT))) return;
  // An edit ends the mark; the text is coloured afresh once the edit is
  // done (styling inside its notice is not allowed).
  m_errorMark.reset();
  CallAfter([this] { ColouriseAll(); });
}

void SyntaxEditCtrl::OnDoubleClick(wxStyledTextEvent& e) {
  int pos = e.GetPosition();
  if (pos < 0 || GetStyleAt(pos) != int(ColourClass::Link)) {
    e.Skip();
    return;
  }
  int line = LineFromPosition(pos);
  wxCharBuffer raw = GetLineRaw(line);
  std::string name, kind;
  if (!ListNameAt(std::string_view(raw.data(), raw.length()), size_t(pos - PositionFromLine(line)), name, kind))
    return;
  OpenListEditor(this, kind == "wrd" ? ListKind::Word : ListKind::Pattern, name);
}

void SyntaxEditCtrl::OnContextMenu(wxContextMenuEvent& e) {
  wxMenu menu;
  menu.Append(wxID_CUT, "Cut\tCtrl+X");
  menu.Append(wxID_COPY, "Copy\tCtrl+C");
  menu.Append(wxID_PASTE, "Paste\tCtrl+V");
  menu.Append(wxID_DELETE, "Delete\tDel");
  menu.AppendSeparator();
  menu.Append(kCheckSourceId, "Check Source");
  bool selection = GetSelectionStart() != GetSelectionEnd();
  menu.Enable(wxID_CUT, selection && m_editable);
  menu.Enable(wxID_COPY, selection);
  menu.Enable(wxID_DELETE, selection && m_editable);
  menu.Enable(wxID_PASTE, m_editable && CanPaste());
  menu.Enable(kCheckSourceId, m_editable);
  wxPoint at = e.GetPosition() == wxDefaultPosition ? wxDefaultPosition : ScreenToClient(e.GetPosition());
  if (at != wxDefaultPosition) at.y -= 10;
  switch (GetPopupMenuSelectionFromUser(menu, at)) {
    case wxID_CUT: Cut(); break;
    case wxID_COPY: Copy(); break;
    case wxID_PASTE: Paste(); break;
    case wxID_DELETE: Clear(); break;
    case kCheckSourceId: {
      wxCommandEvent check(wxEVT_BUTTON, IDC_RULE_CHECK);
      wxPostEvent(GetParent(), check);
      break;
    }
    default: break;
  }
}

// ------------------------------------------------------------ RuleCodeDialog

RuleCodeDialog::RuleCodeDialog(wxWindow* parent, RuleCodeModel& model)
    : CCSDialog(parent, wxID_ANY, wxString::FromUTF8(model.Caption()), wxDefaultPosition, wxDefaultSize,
                wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_model(model) {
  SetName("RuleCodeDialog");
  m_model.Load();
  bool user = m_model.user();

  auto* outer = new wxBoxSizer(wxVERTICAL);
  auto* fields = new wxBoxSizer(wxHORIZONTAL);
  fields->Add(new wxStaticText(this, wxID_ANY, "Rule &name:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  m_name = new wxTextCtrl(this, IDC_RULE_NAME, wxString::FromUTF8(m_model.name()));
  m_name->SetEditable(user);
  // As wide as the whole name (within reason), in the current font.
  m_name->SetInitialSize(wxSize(FieldWidthFor(m_name, m_name->GetValue()), -1));
  fields->Add(m_name, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
  m_enabled = new wxCheckBox(this, IDC_RULE_ENABLED, "Rule &enabled");
  m_enabled->SetValue(m_model.enabled());
  fields->Add(m_enabled, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
  fields->Add(new wxStaticText(this, wxID_ANY, "&Rating:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  m_rating = new wxTextCtrl(this, IDC_RULE_RATING, m_model.RatingText(), wxDefaultPosition, wxSize(60, -1));
  fields->Add(m_rating, 0, wxALIGN_CENTER_VERTICAL);
  m_spin = new wxSpinButton(this, IDC_RULE_RATING_SPIN, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL);
  m_spin->SetRange(-kSpinRange, kSpinRange);
  m_spin->SetValue(0);
  fields->Add(m_spin, 0, wxALIGN_CENTER_VERTICAL);
  outer->Add(fields, 0, wxEXPAND | wxALL, 8);

  m_editor = new SyntaxEditCtrl(this, user);
  m_editor->SetBody(m_model.body());
  outer->Add(m_editor, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  m_check = new wxButton(this, IDC_RULE_CHECK, "Chec&k");
  m_check->Enable(user);
  buttons->Add(m_check, 0, wxRIGHT, 12);
  buttons->AddStretchSpacer();
  m_ok = new wxButton(this, wxID_OK, user ? "&OK" : "C&lose");
  buttons->Add(m_ok, 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_HELP, "&Help"), 0);
  buttons->AddStretchSpacer();
  outer->Add(buttons, 0, wxEXPAND | wxALL, 8);
  // Laid out from the current fonts: the smallest size holds the fields
  // and buttons whole and a few lines of script (and no less than six OK
  // buttons by ten); the dialog opens with room for a screenful of script.
  const wxSize cell(m_editor->TextWidth(wxSTC_STYLE_DEFAULT, "M"), m_editor->TextHeight(0));
  const wxSize fewLines(cell.x * kLeastColumns, cell.y * kLeastLines);
  m_editor->SetMinSize(fewLines);
  SetSizer(outer);
  const wxSize ok = m_ok->GetBestSize(), least = GetBestSize();
  SetMinSize(wxSize(std::max(least.x, 6 * ok.x), std::max(least.y, 10 * ok.y)));
  wxSize opening(cell.x * kOpeningColumns + 2 * kMargin, least.y - fewLines.y + cell.y * kOpeningLines);
  opening.IncTo(GetMinSize());
  SetSize(opening);

  int left = 0, top = 0, right = 0, bottom = 0;
  if (RuleCodeModel::LoadPosition(left, top, right, bottom) && right > left && bottom > top) {
    // A size stored under a smaller font grows to what the dialog needs.
    wxSize stored(right - left, bottom - top);
    stored.IncTo(GetMinSize());
    SetSize(left, top, stored.x, stored.y);
  } else {
    CentreOnParent();
  }

  Bind(wxEVT_BUTTON, &RuleCodeDialog::OnOK, this, wxID_OK);
  Bind(wxEVT_BUTTON, &RuleCodeDialog::OnCancel, this, wxID_CANCEL);
  Bind(wxEVT_BUTTON, &RuleCodeDialog::OnCheck, this, IDC_RULE_CHECK);
  Bind(wxEVT_BUTTON, &RuleCodeDialog::OnHelp, this, wxID_HELP);
  Bind(wxEVT_SPIN, &RuleCodeDialog::OnRatingSpin, this, IDC_RULE_RATING_SPIN);
  m_rating->Bind(wxEVT_KILL_FOCUS, &RuleCodeDialog::OnRatingKillFocus, this);
  m_editor->ColouriseAll();
  CallAfter([this] { m_editor->SetEmptySelection(0); });
}

void RuleCodeDialog::TakeFields() {
  m_model.setName(m_name->GetValue().ToStdString(wxConvUTF8));
  m_model.setEnabled(m_enabled->GetValue());
  m_model.SetRatingText(m_rating->GetValue().ToStdString());
  m_rating->ChangeValue(m_model.RatingText());
}

void RuleCodeDialog::StorePosition() {
  wxRect r = GetRect();
  RuleCodeModel::StorePosition(r.x, r.y, r.x + r.width, r.y + r.height);
}

void RuleCodeDialog::OnOK(wxCommandEvent&) {
  TakeFields();
  StorePosition();
  if (m_model.user()) {
    if (m_model.SaveBody(m_editor->Body()) != RuleFileResult::Done) {
      // The file is as it was; the text stays here to be saved again.
      wxMessageBox(wxString::FromUTF8(m_model.lastError()), kTitle, wxOK | wxICON_ERROR, this);
      return;
    }
  }
  EndModal(wxID_OK);
}

void RuleCodeDialog::OnCancel(wxCommandEvent&) {
  StorePosition();
  EndModal(wxID_CANCEL);
}

void RuleCodeDialog::OnHelp(wxCommandEvent&) {
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->ContextHelp(kRuleCodeHelpTopic);
}

void RuleCodeDialog::OnRatingSpin(wxSpinEvent& e) {
  // The up arrow raises the rating by 0.1 per step.
  int delta = e.GetPosition();
  m_spin->SetValue(0);
  m_model.SetRatingText(m_rating->GetValue().ToStdString());
  m_model.SpinRating(-delta);
  m_rating->ChangeValue(m_model.RatingText());
}

void RuleCodeDialog::OnRatingKillFocus(wxFocusEvent& e) {
  e.Skip();
  m_model.SetRatingText(m_rating->GetValue().ToStdString());
  m_rating->ChangeValue(m_model.RatingText());
}

void RuleCodeDialog::ShowError(const ScriptTestResult& result) {
  m_editor->MarkError(result.error.start, result.error.end);
  wxMessageBox(wxString::FromUTF8(result.Summary()), RuleCodeModel::kTestTitle, wxOK | wxICON_STOP, this);
}

std::string RuleCodeDialog::RunTest(const std::string& messagePath) {
  ScriptTestResult result = m_model.Test(m_editor->Body(), messagePath);
  return result.Summary();
}

void RuleCodeDialog::OnCheck(wxCommandEvent&) {
  if (!m_editor->editable()) return;
  TakeFields();
  std::string body = m_editor->Body();
  ScriptTestResult result;
  int handle = m_model.Compile(body, result);
  if (handle == 0) {
    ShowError(result);
    m_editor->SetFocus();
    return;
  }
  int selStart = m_editor->GetSelectionStart(), selEnd = m_editor->GetSelectionEnd();
  wxFileDialog pick(this, kFileDialogTitle, wxString::FromUTF8(ProgramFolder), kTestFileName, kTestFilter,
                    wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (pick.ShowModal() != wxID_OK) {
    CloseScript(handle);
    m_editor->SetSelection(selStart, selEnd);
    m_editor->SetFocus();
    return;
  }
  std::string path = pick.GetPath().ToStdString(wxConvUTF8);
  result = m_model.Run(handle, body, path);
  CloseScript(handle);
  std::string summary = result.Summary();
  CEventLog().LogEvent(LOG_INFO, "Script test of rule %s on %s: %s", m_model.name().c_str(), path.c_str(),
                       summary.c_str());
  if (result.stage != ScriptTestResult::Stage::Ran) {
    ShowError(result);
  } else {
    wxMessageBox(wxString::FromUTF8(summary), RuleCodeModel::kTestTitle, wxOK | wxICON_INFORMATION, this);
  }
  m_editor->SetFocus();
}
