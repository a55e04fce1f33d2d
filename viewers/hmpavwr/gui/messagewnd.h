// CMessageWnd: one message in a window of its own, titled with its sender
// and subject, read once when it opens (from its first line through its
// "." line), in a fixed or a proportional font ("MessageViewFont").
#pragma once

#include <wx/frame.h>
#include <wx/textctrl.h>

#include "messagesource.h"
#include "registry.h"

namespace avwr {

class CMessageWnd : public wxFrame {
 public:
  explicit CMessageWnd(eRegKeyType collection);
  ~CMessageWnd() override;
  // Makes the window and reads the message; false when the window could
  // not be made (a message no longer where it was leaves it empty).
  bool Create(MessageSource& source, const ListedMessage& message);
  int fontChoice() const { return m_fontChoice; }
  void SetFontChoice(int choice);
  wxTextCtrl* text() const { return m_text; }

 private:
  eRegKeyType m_collection;
  wxTextCtrl* m_text = nullptr;
  wxFont m_fixed, m_proportional;
  int m_fontChoice = 0;
};

}  // namespace avwr
