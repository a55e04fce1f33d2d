// The bases of every dialog, property page and property sheet of the
// windowed programs: they answer a help request (F1, a help event) in the
// program's help behaviour (tw::SetHelpBehaviour). Pop-up: a request aimed
// at a control shows its pop-up topic (control id + 0x2000), any other goes
// to OnContextHelp. Forwarding: pages and sheets hand every request to
// OnContextHelp; plain dialogs ignore it.
#pragma once

#include <vector>

#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/bookctrl.h>
#include <wx/propdlg.h>

#include "helpservice.h"
#include "twexport.h"

class CCSPropertySheet;

// What a help request in win is aimed at: the focused control, when it is
// one of win's own with an id of its own.
TW_EXPORT tw::HelpRequest HelpRequestFor(wxWindow* win, wxWindow* target);

class TW_EXPORT CCSDialog : public wxDialog {
 public:
  CCSDialog() = default;
  CCSDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
            const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);

  // Help for a request not aimed at a control. Nothing here.
  virtual void OnContextHelp() {}
  // Answers a help request; false in every case.
  virtual bool OnHelpInfo(const tw::HelpRequest& request);

 private:
  void BindHelp();
};

class TW_EXPORT CCSPropertyPage : public wxPanel {
 public:
  CCSPropertyPage(CCSPropertySheet& sheet);

  virtual void OnContextHelp() {}
  virtual bool OnHelpInfo(const tw::HelpRequest& request);

  // Pages make their controls when they are made (so the sheet is sized
  // for all of them) and read their settings here, once, when the page is
  // first shown.
  virtual void InitPage() {}
  // The sheet was confirmed (OK or Apply): the page writes its settings.
  // Only a page that was shown is asked.
  virtual void OnOK() {}

  bool initialised() const { return m_initialised; }
  void EnsureInitialised();
  // Marks the page changed: the sheet's Apply button is enabled.
  void SetModified(bool changed = true);
  bool modified() const { return m_modified; }
  CCSPropertySheet& sheet() { return m_sheet; }

 private:
  CCSPropertySheet& m_sheet;
  bool m_initialised = false;
  bool m_modified = false;
};

class TW_EXPORT CCSPropertySheet : public wxPropertySheetDialog {
 public:
  CCSPropertySheet(wxWindow* parent, const wxString& caption);

  virtual void OnContextHelp() {}
  virtual bool OnHelpInfo(const tw::HelpRequest& request);

  // Adds a page made with this sheet; the sheet's book owns it.
  void AddPage(CCSPropertyPage* page, const wxString& title);
  // OK, Cancel, Apply and Help; the first page to show; runs modally.
  int RunModal(int firstPage);
  int activeIndex() const;
  CCSPropertyPage* activePage() const;
  // A page changed: Apply is enabled.
  void PageModified();

 protected:
  // Confirms every shown page (OK and Apply).
  void ApplyPages();

 private:
  void OnOk(wxCommandEvent&);
  void OnApply(wxCommandEvent&);
  void OnHelpButton(wxCommandEvent&);
  void OnPageChanged(wxBookCtrlEvent&);

  std::vector<CCSPropertyPage*> m_pages;
};
