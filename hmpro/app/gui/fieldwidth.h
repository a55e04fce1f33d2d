// FieldWidthFor: the width a text field needs to show a text whole in its
// own font, within the bounds a dialog can hold.
#pragma once

#include <wx/string.h>

class wxTextCtrl;

// The field's width for the whole text: no less than kLeastFieldChars average
// characters, no more than three quarters of the display's width.
int FieldWidthFor(wxTextCtrl* field, const wxString& text);

inline constexpr int kLeastFieldChars = 20;
