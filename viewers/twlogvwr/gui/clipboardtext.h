// Utf8ClipboardText: text for the clipboard held as the UTF-8 bytes it is
// given (moved in, never copied or widened), handed out as UTF8_STRING
// when a program pastes. wxTextDataObject would keep it as a wxString of
// four bytes a character.
#pragma once

#include <string>
#include <wx/dataobj.h>

#include "selectiontext.h"

class Utf8ClipboardText : public wxDataObjectSimple {
 public:
  explicit Utf8ClipboardText(CopyText text);

  size_t GetDataSize() const override;
  bool GetDataHere(void* buf) const override;
  bool SetData(size_t len, const void* buf) override;

 private:
  CopyText m_text;
};
