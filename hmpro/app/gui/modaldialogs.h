// OpenModalDialogs: every modal dialog of the program while it runs, so
// that a stop can end them all, innermost first; message boxes are drawn
// by wx, since GTK's own message box runs a loop that no wx call ends.
#pragma once

#include <wx/modalhook.h>

#include "modalunwind.h"

class OpenModalDialogs : public wxModalDialogHook {
 public:
  OpenModalDialogs() { s_current = this; }
  ~OpenModalDialogs() override {
    if (s_current == this) s_current = nullptr;
  }
  // The program's one (the tray's); null when none is made.
  static OpenModalDialogs* Current() { return s_current; }

  // One step of a stop: ends the innermost dialog as its Cancel would, or
  // waits while the one ended before has not yet returned from its run.
  // Done once no modal dialog runs.
  ModalUnwind::Step EndNext();
  // The same for the dialogs over keep: Done once keep is the innermost.
  ModalUnwind::Step EndNextAbove(const wxDialog& keep);
  bool empty() const { return m_unwind.empty(); }

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog* dialog) override;

 private:
  static inline OpenModalDialogs* s_current = nullptr;
  ModalUnwind m_unwind;
};
