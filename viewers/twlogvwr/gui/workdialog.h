// RunBeside: long work of the log viewer's window (Find, Copy) on a thread
// of its own, so the window keeps answering; work that is not done within
// a moment shows a dialog with its progress and Cancel. The work touches
// no window; the caller keeps what it reads unchanged until it returns.
#pragma once

#include <functional>
#include <wx/string.h>

#include "workprogress.h"

class wxWindow;

inline constexpr int kIdWorkGauge = 1012;

// Runs work and returns once it has ended: false when Cancel ended it.
bool RunBeside(wxWindow* parent, const wxString& title, const wxString& text, WorkProgress& progress,
               const std::function<void()>& work);
