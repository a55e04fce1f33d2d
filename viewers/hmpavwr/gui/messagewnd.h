// CMessageWnd: one message in a window of its own, titled with its sender
// and subject, read once when it opens (from its first line through its
// "." line, at most kMaxShownMessage of it), in a fixed or a proportional
// font ("MessageViewFont"). The text goes into the control a piece at a
// time from a timer, so the window answers while a long one fills it.
#pragma once

#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <string>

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
  // The whole text is in the control.
  bool loaded() const { return m_restAt >= m_rest.size(); }

 private:
  eRegKeyType m_collection;
  wxTextCtrl* m_text = nullptr;
  wxFont m_fixed, m_proportional;
  int m_fontChoice = 0;
  void AppendPiece();
  std::string m_rest;  // the text to show; m_restAt bytes of it are in the control
  size_t m_restAt = 0;
  wxTimer m_loading;
};

}  // namespace avwr
