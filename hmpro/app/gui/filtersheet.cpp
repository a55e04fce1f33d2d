// CFilterSheet: the pages in their fixed order, help, position and the
// outside stop.
#include "filtersheet.h"

#include "actionpage.h"
#include "appvalues.h"
#include "eventlog.h"
#include "filtersheetmodel.h"
#include "generalpage.h"
#include "globalpage.h"
#include "helpservice.h"
#include "listspage.h"
#include "modaldialogs.h"
#include "rulespage.h"

namespace {

// The window of each page of the table.
CCSPropertyPage* MakePage(SheetPage page, CFilterSheet& sheet, const std::string& version) {
  switch (page) {
    case SheetPage::Settings: return new CGlobalPage(sheet);
    case SheetPage::About: return new CGeneralPage(sheet, version);
    case SheetPage::Rules: return new CRulesPage(sheet);
    case SheetPage::Patterns: return new CListsPage(sheet);
    case SheetPage::Words: return new CWordsPage(sheet);
    case SheetPage::Rating: return new CActionPageV2(sheet);
  }
  return nullptr;
}

}  // namespace

CFilterSheet::CFilterSheet(const wxString& caption, wxWindow* parent, int firstPage, const std::string& version)
    : CCSPropertySheet(parent, caption), m_firstPage(firstPage), m_timer(this, kStopTimerId) {
  SetName("CFilterSheet");
  // Pages are windows of the sheet's book: the book deletes them.
  for (const SheetPageInfo& info : FilterSheetPages()) AddPage(MakePage(info.page, *this, version), info.title);
  // Whoever wants to close the open sheet from outside sets this event;
  // it exists while the sheet does.
  bool existed = false;
  if (!m_outsideStop.Create(OutsideStopEventName(), true, existed) || existed)
    CEventLog().LogEvent(LOG_WARNING, "The configuration sheet cannot watch its stop event");
  Bind(wxEVT_SHOW, &CFilterSheet::OnShowWindow, this);
  Bind(wxEVT_TIMER, &CFilterSheet::OnStopTimer, this, kStopTimerId);
  m_timer.Start(kStopTimerMs);
}

CFilterSheet::~CFilterSheet() { m_timer.Stop(); }

int CFilterSheet::Run() { return RunModal(m_firstPage); }

void CFilterSheet::OnContextHelp() {
  if (tw::AppHelp* help = tw::AppHelp::Current()) help->ContextHelp(HelpTopicForPage(activeIndex()));
}

void CFilterSheet::OnShowWindow(wxShowEvent& e) {
  e.Skip();
  if (e.IsShown()) {
    int x = SheetPosition::kDefault, y = SheetPosition::kDefault;
    if (SheetPosition::Load(x, y)) Move(x, y);
  } else {
    wxPoint p = GetPosition();
    SheetPosition::Store(p.x, p.y);
  }
}

void CFilterSheet::OnStopTimer(wxTimerEvent&) {
  if (!m_stopRequested) {
    if (!m_outsideStop.owner() || !m_outsideStop.Poll()) return;
    m_stopRequested = true;
    if (tw::AppHelp* help = tw::AppHelp::Current()) help->Quit();
    CEventLog().LogEvent(LOG_INFO, "Configuration closed by a stop request; nothing was saved");
  }
  // A dialog over the sheet (the rule editor, a box) ends first, as its
  // Cancel would, one a tick: the sheet's run ended from inside another
  // one's would go on, its window hidden.
  if (OpenModalDialogs* open = OpenModalDialogs::Current();
      open && open->EndNextAbove(*this) != ModalUnwind::Step::Done)
    return;
  m_timer.Stop();
  if (IsModal()) EndModal(0);
}
