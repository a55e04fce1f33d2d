// HtmlHelpViewer: help topics through wxHtmlHelpController.
#include "htmlhelpviewer.h"

#include <wx/app.h>
#include <wx/html/helpctrl.h>
#include <wx/msgdlg.h>
#include <wx/tipwin.h>
#include <wx/utils.h>

#include "eventlog.h"

namespace tw {

HtmlHelpViewer::HtmlHelpViewer(const std::string& book) : m_book(book) {}

HtmlHelpViewer::~HtmlHelpViewer() {
  if (m_controller) m_controller->Quit();
}

bool HtmlHelpViewer::Open() {
  if (m_loaded) return true;
  if (!m_controller)
    m_controller = std::make_unique<wxHtmlHelpController>(wxHF_DEFAULT_STYLE, nullptr);
  m_loaded = m_controller->AddBook(wxString::FromUTF8(m_book), false);
  if (!m_loaded) CEventLog().LogEvent(LOG_ERROR, "Unable to open the help book '%s'", m_book.c_str());
  return m_loaded;
}

bool HtmlHelpViewer::ShowTopic(int topic) {
  if (!Open()) return false;
  if (m_controller->Display(topic)) return true;
  CEventLog().LogEvent(LOG_WARNING, "Help topic %d is not in '%s'", topic, m_book.c_str());
  m_controller->DisplayContents();
  return false;
}

void HtmlHelpViewer::ShowPopup(const std::string& text) {
  // A top-level window that deletes itself when it is dismissed.
  new wxTipWindow(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, wxString::FromUTF8(text), 320);
}

void HtmlHelpViewer::ShowContents() {
  if (Open()) m_controller->DisplayContents();
}

void HtmlHelpViewer::Quit() {
  if (m_controller) m_controller->Quit();
}

void HtmlHelpViewer::ShowHelpData(int command, int data) {
  wxMessageBox(wxString::Format("Command: %d\nData: %d", command, data), "Help Data", wxOK | wxICON_INFORMATION);
}

}  // namespace tw
