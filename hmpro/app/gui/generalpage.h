// CGeneralPage: the About page of the configuration sheet: product name,
// version, the maker's notice and the logo.
#pragma once

#include <string>

#include "animage.h"
#include "ccsdialogs.h"

enum GeneralPageControl { IDC_PRODUCT_NAME = 2011, IDC_NOTICE = 2078, IDC_DETAILS = 2081 };

class CGeneralPage : public CCSPropertyPage {
 public:
  CGeneralPage(CCSPropertySheet& sheet, const std::string& version);
  void OnContextHelp() override { sheet().OnContextHelp(); }
  const AnImage& logo() const { return m_logo; }

 private:
  void OnPaint(wxPaintEvent&);

  AnImage m_logo;
};
