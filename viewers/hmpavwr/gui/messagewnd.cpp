// CMessageWnd: the message window, its menu and its font.
#include "messagewnd.h"

#include <wx/menu.h>
#include <wx/sizer.h>

#include "archiveviewersettings.h"
#include "messagetext.h"
#include "viewerids.h"

namespace avwr {

namespace {

// Both fonts are 16 pixels high.
constexpr int kFontPixels = 16;
// How often the next piece of a long message goes in.
constexpr int kLoadTickMs = 10;

}  // namespace

// Both fonts are built before the control exists. Only a stored choice of exactly 1 picks the
// fixed font, so 0, 2 or any other value gives the proportional one.
CMessageWnd::CMessageWnd(eRegKeyType collection) : m_collection(collection) {
  m_fixed = wxFont(wxFontInfo(wxSize(0, kFontPixels)).Family(wxFONTFAMILY_TELETYPE));
  m_proportional = wxFont(wxFontInfo(wxSize(0, kFontPixels)).Family(wxFONTFAMILY_SWISS));
  ArchiveViewerSettings settings;
  settings.Load(collection);
  m_fontChoice = settings.messageViewFont == 1 ? 1 : 0;
}

// The settings are read again just before saving, so only the font choice is written over; other
// values stored since this window opened keep their current state.
CMessageWnd::~CMessageWnd() {
  ArchiveViewerSettings settings;
  settings.Load(m_collection);
  settings.messageViewFont = m_fontChoice;
  settings.Save(m_collection);
}

bool CMessageWnd::Create(MessageSource& source, const ListedMessage& message) {
  const wxString title = wxString::FromUTF8(DisplayText(MessageWindowTitle(message)));
  if (!wxFrame::Create(nullptr, wxID_ANY, title)) return false;
  auto* bar = new wxMenuBar;
  auto* file = new wxMenu;
  file->Append(kIdMessageClose, "Close");
  bar->Append(file, "Message");
  auto* edit = new wxMenu;
  edit->Append(wxID_COPY, "&Copy\tCtrl+C");
  bar->Append(edit, "&Edit");
  auto* view = new wxMenu;
  view->AppendCheckItem(kIdFixedFont, "Fixed Width Font", "Display message with fixed width font");
  view->AppendCheckItem(kIdProportionalFont, "Proportional Font", "Display message with proportional width font");
  bar->Append(view, "View");
  SetMenuBar(bar);

  m_text = new wxTextCtrl(this, 1, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                          wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxHSCROLL | wxTE_DONTWRAP);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_text, 1, wxEXPAND);
  SetSizer(sizer);
  // Set before any text goes in, so the default style covers every appended piece.
  SetFontChoice(m_fontChoice);
  {
    std::string bytes;
    // When the message can't be read, m_rest stays empty, loaded() is true at once and the window
    // opens blank.
    if (ReadMessageText(source, message, bytes)) m_rest = DisplayText(bytes);
  }
  // The first piece goes in now. The timer runs only when more is left, and its handler is bound
  // before it can fire.
  AppendPiece();
  m_loading.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { AppendPiece(); });
  if (!loaded()) m_loading.Start(kLoadTickMs);

  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, kIdMessageClose);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { m_text->Copy(); }, wxID_COPY);
  Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(m_text->CanCopy()); }, wxID_COPY);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { SetFontChoice(1); }, kIdFixedFont);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { SetFontChoice(0); }, kIdProportionalFont);
  Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Check(m_fontChoice == 1); }, kIdFixedFont);
  Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Check(m_fontChoice == 0); }, kIdProportionalFont);
  SetSize(wxSize(600, 450));
  return true;
}

// Any choice but 1 means proportional. Before Create makes the control, only the number is kept,
// and Create applies it. After that the font is set in three places: the control itself, the
// default style for pieces still to come, and every range already shown.
void CMessageWnd::SetFontChoice(int choice) {
  m_fontChoice = choice == 1 ? 1 : 0;
  if (!m_text) return;
  wxTextAttr style;
  style.SetFont(m_fontChoice == 1 ? m_fixed : m_proportional);
  m_text->SetFont(m_fontChoice == 1 ? m_fixed : m_proportional);
  m_text->SetDefaultStyle(style);
  m_text->SetStyle(0, m_text->GetLastPosition(), style);
  m_text->Refresh();
}

void CMessageWnd::AppendPiece() {
  if (loaded()) return;
  const size_t end = PieceEnd(m_rest, m_restAt);
  // Appended where the caret is not moved to (a move to the top after
  // each piece would lay the whole text out again each time).
  m_text->AppendText(wxString::FromUTF8(m_rest.data() + m_restAt, end - m_restAt));
  m_restAt = end;
  // With the last piece in, the buffer's memory is released by the swap, and m_restAt returns to
  // 0, which keeps loaded() true (0 >= 0).
  if (loaded()) {
    m_text->SetInsertionPoint(0);
    m_loading.Stop();
    std::string().swap(m_rest);
    m_restAt = 0;
  }
}

}  // namespace avwr
