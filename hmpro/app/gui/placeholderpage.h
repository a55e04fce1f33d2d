// A page of the configuration sheet whose editor is not built yet: it says
// so, and what the user can do meanwhile.
#pragma once

#include "ccsdialogs.h"

class PlaceholderPage : public CCSPropertyPage {
 public:
  PlaceholderPage(CCSPropertySheet& sheet, const wxString& title, const wxString& text);
  void OnContextHelp() override { sheet().OnContextHelp(); }
};
