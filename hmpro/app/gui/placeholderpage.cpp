// PlaceholderPage: a page that says it is not built yet.
#include "placeholderpage.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

// Shows only a bold heading with the title and a body wrapped at 420 pixels. It has no controls
// and no values to apply.
PlaceholderPage::PlaceholderPage(CCSPropertySheet& sheet, const wxString& title, const wxString& text)
    : CCSPropertyPage(sheet) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* heading = new wxStaticText(this, wxID_ANY, title + " - not available yet");
  heading->SetFont(heading->GetFont().Bold());
  sizer->Add(heading, 0, wxALL, 12);
  auto* body = new wxStaticText(this, wxID_ANY, text);
  body->Wrap(420);
  sizer->Add(body, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
  SetSizer(sizer);
}
