// Utf8ClipboardText: the bytes as they are, in the clipboard's text
// format.
#include "clipboardtext.h"

#include <cstring>

Utf8ClipboardText::Utf8ClipboardText(CopyText text)
    : wxDataObjectSimple(wxDataFormat(wxDF_UNICODETEXT)), m_text(std::move(text)) {}

size_t Utf8ClipboardText::GetDataSize() const { return m_text.size(); }

bool Utf8ClipboardText::GetDataHere(void* buf) const {
  std::memcpy(buf, m_text.data(), m_text.size());
  return true;
}

bool Utf8ClipboardText::SetData(size_t len, const void* buf) {
  m_text.assign(static_cast<const char*>(buf), len);
  return true;
}
