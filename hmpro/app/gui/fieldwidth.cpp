// FieldWidthFor: text fields sized from their font and their text.
#include "fieldwidth.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/textctrl.h>

int FieldWidthFor(wxTextCtrl* field, const wxString& text) {
  const int least = field->GetCharWidth() * kLeastFieldChars;
  const int whole = field->GetSizeFromTextSize(field->GetTextExtent(text + "  ").x).x;
  const int display = wxDisplay(field->GetParent() ? field->GetParent() : field).GetClientArea().width;
  return std::clamp(whole, least, std::max(least, display * 3 / 4));
}
