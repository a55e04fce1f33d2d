// The wizard's pages: layouts, texts and ids, the port check, the radio
// buttons of the take-over pages, the apply step and the web page button.
#include "wizardpages.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "appvalues.h"
#include "firstrunwizard.h"
#include "hmprocontrol.h"
#include "portcheck.h"
#include "separatorchoice.h"
#include "wizardids.h"
#include "wizardsettings.h"

namespace {

// Items are centred with a 5-pixel border on every side.
constexpr int kBorder = 5;
// Longest text of a list item shown (a rule name may be any length).
constexpr size_t kMaxItemText = 256;

// Every text and control on the pages is laid out with these flags, so each sits centred in its
// sizer with kBorder pixels on all four sides.
wxSizerFlags Centred() { return wxSizerFlags().Center().Border(wxALL, kBorder); }

// All static texts share ID_WIZARD_TEXT, so they can be told apart only by their text, never by
// their id.
wxStaticText* Text(wxWindow* parent, const char* text) { return new wxStaticText(parent, ID_WIZARD_TEXT, text); }

// An item's bytes as shown: UTF-8 when they are, else Latin-1.
wxString ShownText(const std::string& bytes) {
  // Only the first kMaxItemText bytes are decoded. Example: a 300-byte rule name keeps its first
  // 256 bytes and gets an ellipsis below.
  std::string cut = bytes.size() > kMaxItemText ? bytes.substr(0, kMaxItemText) : bytes;
  wxString s = wxString::FromUTF8(cut.data(), cut.size());
  // FromUTF8 gives an empty string for bytes that are not valid UTF-8. An empty result from
  // non-empty input therefore means the bytes are read as Latin-1 instead, where every byte
  // becomes one character.
  if (s.empty() && !cut.empty()) s = wxString::From8BitData(cut.data(), cut.size());
  // The ellipsis is added after decoding, so it never counts against the byte limit and only marks
  // an item that was cut.
  if (cut.size() < bytes.size()) s += wxString::FromUTF8("\u2026");
  return s;
}

}  // namespace

// The welcome page checks nothing. Leaving it runs only the base class's help move.
WelcomePage::WelcomePage(FirstRunWizard* wizard) : HelpWizardPage(wizard, WizardPage::Welcome) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(Text(this,
                  "This wizard will guide you through the initial\nconfiguration of Hollowmere Pro and, if "
                  "applicable,\nthe transfer of your Hollowmere Free settings and\ndata to the Pro product.\n\n"
                  "Please click on 'Next' to continue."),
             Centred());
  SetSizerAndFit(sizer);
}

// port is only the starting value. The user's port is read back through GetPort once the checks in
// OnPageChanging have passed.
ListenPortPage::ListenPortPage(FirstRunWizard* wizard, int port) : HelpWizardPage(wizard, WizardPage::ListenPort) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(Text(this,
                  "Select the port you want Hollowmere Pro to\nlisten on for your email client. This would\n"
                  "normally be the standard POP3 port 110 but the\nwizard may suggest you use a different port "
                  "if it \nfinds that the standard port is already in use or \nthat you are upgrading from "
                  "Hollowmere Free \nand it has a different port setting."),
             Centred());
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(Text(this, "Listen Port:"), Centred());
  // The natural width: a narrower spin box clips its buttons under GTK.
  m_spin = new wxSpinCtrl(this, ID_LISTEN_PORT, wxString::Format("%d", port), wxDefaultPosition, wxDefaultSize,
                          wxSP_ARROW_KEYS, kLowestPort, kHighestPort, port);
  row->Add(m_spin, Centred());
  sizer->Add(row, Centred());
  sizer->Add(Text(this, "Click 'Next' when you have set the required port."), Centred());
  SetSizerAndFit(sizer);
  // The value is set again after the layout. GetPort reads the numeric value, not the text.
  m_spin->SetValue(port);
}

// OnPageChanging writes the parsed text back into the spin control before the user can go forward,
// so this returns the checked port.
int ListenPortPage::GetPort() const { return m_spin->GetValue(); }

// The message box is modal. The veto keeps the wizard on this page, and the focus returns to the
// port so the user can correct it at once.
void ListenPortPage::Refuse(wxWizardEvent& event, const char* text) {
  wxMessageBox(text, kInvalidPortCaption, wxOK | wxICON_ERROR | wxCENTRE, this);
  event.Veto();
  m_spin->SetFocus();
}

// The base class moves the help first. Every check below may then veto the move.
void ListenPortPage::OnPageChanging(wxWizardEvent& event) {
  HelpWizardPage::OnPageChanging(event);
  // Going back is never checked. Only a move forward tests the port.
  if (!event.GetDirection()) return;
  int port = 0;
  // The typed text is parsed, not the spin value, so the check covers exactly what the user typed.
  // Text that ParsePortText rejects gets the out-of-range message.
  if (!ParsePortText(m_spin->GetTextValue().utf8_string(), port)) return Refuse(event, PortMessage(PortVerdict::OutOfRange));
  // The parsed number is written back, so the value and the text agree for GetPort.
  m_spin->SetValue(port);
  // A running hmpro holds the port: it is stopped first, and started
  // again when the wizard ends.
  StopOutcome stop;
  {
    // The inner block ends the busy cursor before any message box can appear.
    wxBusyCursor busy;
    stop = StopRunningHmpro();
  }
  // Every outcome but NotRunning sets restart, StillRunning included. The end of the run then
  // starts the program again, even if this move is refused.
  if (stop != StopOutcome::NotRunning) m_wizard->session().restart = true;
  // A program that would not stop still holds the port, so the port check is not tried.
  if (stop == StopOutcome::StillRunning) return Refuse(event, kStillRunningMessage);
  PortVerdict verdict = CheckPort(port);
  // Only a Free verdict lets the wizard move on. Any other verdict is shown with its own message
  // from PortMessage, and the user stays on this page.
  if (verdict != PortVerdict::Free) Refuse(event, PortMessage(verdict));
}

SeparatorCharPage::SeparatorCharPage(FirstRunWizard* wizard, int separatorChar)
    : HelpWizardPage(wizard, WizardPage::SeparatorChar) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(Text(this,
                  "The 'Separator Char' is used to split the POP\naccount issued by your email client into the "
                  "real\nPOP account and the POP server address. The \nstandard setting of '@' will be fine "
                  "unless you\nare chaining Hollowmere Pro through a similar\nproxy application that uses the "
                  "same symbol. If\nyou are upgrading from Hollowmere Free the\ninitial value selected by the "
                  "wizard will be the\nHollowmere Free setting."),
             Centred());
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(Text(this, "Separator Char:"), Centred());
  wxArrayString items;
  // There is one item for each entry of kSeparatorChoices, in that order. An item's index is
  // therefore what SeparatorItem and SeparatorCode map from and to.
  for (char c : kSeparatorChoices) items.Add(wxString(c));
  m_choice = new wxChoice(this, ID_SEPARATOR_CHAR, wxDefaultPosition, wxDefaultSize, items);
  row->Add(m_choice, Centred());
  sizer->Add(row, Centred());
  sizer->Add(Text(this, "Click 'Next' when you have set the separator char."), Centred());
  SetSizerAndFit(sizer);
  // SeparatorItem turns the starting code into its index among kSeparatorChoices. The selection
  // can only be set once the items exist.
  m_choice->SetSelection(SeparatorItem(separatorChar));
}

// GetSelection gives wxNOT_FOUND when nothing is selected, and SeparatorCode turns the index back
// into a character code.
int SeparatorCharPage::GetSeparatorChar() const { return SeparatorCode(m_choice->GetSelection()); }

PickListPage::PickListPage(FirstRunWizard* wizard, WizardPage which, PickList& picks, const Texts& texts,
                           int firstId)
    : HelpWizardPage(wizard, which), m_picks(picks) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(Text(this, texts.intro), Centred());
  auto* group = new wxBoxSizer(wxVERTICAL);
  // wxRB_GROUP on the first button starts a new group. The three buttons then exclude one another
  // without touching any other page's buttons.
  m_none = new wxRadioButton(this, firstId, texts.none, wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  m_all = new wxRadioButton(this, firstId + 1, texts.all);
  m_selected = new wxRadioButton(this, firstId + 2, texts.selected);
  for (wxRadioButton* r : {m_none, m_all, m_selected}) group->Add(r, wxSizerFlags());
  sizer->Add(group, Centred());
  // wxLB_EXTENDED lets the user pick several items with Ctrl or Shift.
  m_list = new wxListBox(this, firstId + 3, wxDefaultPosition, wxSize(230, 100), 0, nullptr, wxLB_EXTENDED);
  // Items are appended in pick-list order, so list index i matches m_picks.items[i] and
  // m_picks.selected[i].
  for (const std::string& item : m_picks.items) m_list->Append(ShownText(item));
  sizer->Add(m_list, Centred());
  sizer->Add(Text(this, texts.howTo), Centred());
  sizer->Add(Text(this, texts.next), Centred());
  SetSizerAndFit(sizer);

  // The page always starts on All with every item selected, whatever the pick list held. The list
  // box is read back only in StoreChoices.
  m_all->SetValue(true);
  for (unsigned i = 0; i < m_list->GetCount(); ++i) m_list->SetSelection(i);
  // None and Selected both clear the list, so Selected starts from no items. For None, Takes
  // ignores whatever is selected.
  auto selectNone = [this](wxCommandEvent&) {
    for (unsigned i = 0; i < m_list->GetCount(); ++i) m_list->Deselect(i);
  };
  m_none->Bind(wxEVT_RADIOBUTTON, selectNone);
  m_selected->Bind(wxEVT_RADIOBUTTON, selectNone);
  // All selects every item again, so the list shows what will be copied.
  m_all->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
    for (unsigned i = 0; i < m_list->GetCount(); ++i) m_list->SetSelection(i);
  });
}

void PickListPage::StoreChoices() {
  // The buttons form one group, so exactly one is checked. A state with none checked would fall
  // through to All.
  m_picks.choice = m_none->GetValue() ? CopyChoice::None : m_selected->GetValue() ? CopyChoice::Selected : CopyChoice::All;
  // Flags are copied by index and stop at the shorter of the list box and m_picks.selected.
  for (unsigned i = 0; i < m_list->GetCount() && i < m_picks.selected.size(); ++i)
    m_picks.selected[i] = m_list->IsSelected(i);
}

// The page works on the session's rules pick list by reference, so StoreChoices writes straight
// into the session.
UserRulesPage::UserRulesPage(FirstRunWizard* wizard)
    : PickListPage(wizard, WizardPage::UserRules, wizard->session().rules,
                   {"Your Hollowmere Free has the following user\nrules. Select whether you want these copied to\n"
                    "your new Hollowmere Pro installation and if so\nwhich rules.",
                    "Don't copy user rules", "Copy all user rules", "Copy selected user rules",
                    "To select multiple rules hold the control\nkey down whilst clicking on the required\nrules.",
                    "Click 'Next' when you have the chosen the rules."},
                   ID_RULES_NONE) {}

// Like the rules page, this page works on the session's lists pick list by reference.
ListsPage::ListsPage(FirstRunWizard* wizard)
    : PickListPage(wizard, WizardPage::Lists, wizard->session().lists,
                   {"Your Hollowmere Free has the following pattern\nand word lists. Select the lists you want "
                    "copied to \nyour new Hollowmere Pro installation. Note that \nsome Hollowmere Free standard "
                    "lists have been \nrenamed in Hollowmere Pro. The copying process\nwill automatically rename "
                    "the lists for you.",
                    "Don't copy lists", "Copy all lists", "Copy selected lists",
                    "To select multiple lists hold the control\nkey down whilst clicking on the required\nlists.",
                    "Click 'Next' when you have the chosen the lists."},
                   ID_LISTS_NONE) {}

ApplyPage::ApplyPage(FirstRunWizard* wizard) : HelpWizardPage(wizard, WizardPage::Apply) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(Text(this,
                  "The Wizard is now ready to apply the configuration\noptions you have chosen. Click 'Next' to "
                  "apply\nthe changes."),
             Centred());
  SetSizerAndFit(sizer);
}

void ApplyPage::OnPageChanging(wxWizardEvent& event) {
  HelpWizardPage::OnPageChanging(event);
  // The apply step runs while the move forward is in progress. Nothing here vetoes, so the wizard
  // moves on even when something could not be saved; SaveAndCopy tells the user what failed.
  if (event.GetDirection()) m_wizard->SaveAndCopy();
}

EmailClientPage::EmailClientPage(FirstRunWizard* wizard) : HelpWizardPage(wizard, WizardPage::EmailClient) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(Text(this,
                  "You now need to configure your email client to\ncollect email through Hollowmere Pro. Tarnwick\n"
                  "Ltd maintain details of how to do this for many\ncommon email clients on our web pages and "
                  "this\ninformation is often updated. To view these web\npages click the button below. Once your "
                  "client is\nconfigured you are ready to start using \nHollowmere Pro."),
             Centred());
  auto* button = new wxButton(this, ID_VIEW_WEB_PAGES, "View The Web Pages");
  // The lambda captures this. The button is a child of the page, so the handler cannot outlive it.
  button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnViewWebPages(); });
  sizer->Add(button, Centred());
  sizer->Add(Text(this,
                  "When you finish running the wizard Hollowmere\nPro will open for you to finalise your initial\n"
                  "configuration."),
             Centred());
  SetSizerAndFit(sizer);
}

// The host is read again at each click and joined with the program folder. The result of
// wxLaunchDefaultBrowser is not checked.
void EmailClientPage::OnViewWebPages() {
  // A page that cannot be opened is not reported.
  wxLaunchDefaultBrowser(wxString::FromUTF8(ClientSetupAddress(ReadClientSetupHost(), ProgramFolder)));
}
