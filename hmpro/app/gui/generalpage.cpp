// CGeneralPage: the About page's texts and its logo, drawn 8 pixels from
// the left and bottom edges.
#include "generalpage.h"

#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "aboutpage.h"
#include "eventlog.h"

// Builds the page once: the texts stack in a vertical sizer, then a spacer as tall as the logo
// plus its margin is added. OnPaint draws the logo into that empty strip at the bottom, so it
// never covers the texts.
CGeneralPage::CGeneralPage(CCSPropertySheet& sheet, const std::string& version) : CCSPropertyPage(sheet) {
  AboutPageText text = MakeAboutPageText(version);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* name = new wxStaticText(this, IDC_PRODUCT_NAME, wxString::FromUTF8(text.productName));
  name->SetFont(name->GetFont().Bold().Larger());
  // The best size was cached with the old font. Without resetting it, the label would keep the
  // smaller size and the bold, larger text would be clipped.
  name->InvalidateBestSize();
  name->SetInitialSize(name->GetTextExtent(name->GetLabel()) + wxSize(4, 2));  // sized for its font
  sizer->Add(name, 0, wxALL, 10);
  sizer->Add(new wxStaticText(this, IDC_DETAILS, wxString::FromUTF8(text.details)), 0, wxLEFT | wxRIGHT, 10);
  sizer->Add(new wxStaticText(this, IDC_NOTICE, wxString::FromUTF8(text.notice)), 0, wxALL, 10);
  // A failed load only logs a warning, and the page is still built. IsLoaded then stays false, so
  // no spacer is added and OnPaint draws nothing.
  if (!m_logo.Load(AnImage::Fmt::GIF, kLogoImageIdFewColours, kLogoImageId))
    CEventLog().LogEvent(LOG_WARNING, "The logo image %d could not be loaded", kLogoImageId);
  // Room below the texts for the logo.
  if (m_logo.IsLoaded()) sizer->AddSpacer(m_logo.Height() + kLogoMargin);
  SetSizer(sizer);
  Bind(wxEVT_PAINT, &CGeneralPage::OnPaint, this);
}

// The wxPaintDC is made before the early return because a paint handler must create one even when
// it draws nothing.
void CGeneralPage::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (!m_logo.IsLoaded()) return;
  wxSize client = GetClientSize();
  // The logo sits kLogoMargin from the left and from the bottom. With a client height of 300, a
  // logo 50 high and a margin of 8, it is drawn at y 242 and ends at 292.
  m_logo.Draw(dc, kLogoMargin, client.GetHeight() - kLogoMargin - static_cast<int>(m_logo.Height()));
}
