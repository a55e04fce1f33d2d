// RunBeside: the worker thread and the progress dialog with Cancel.
#include "workdialog.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

namespace {

// Work done within this shows no dialog.
constexpr auto kQuietTime = std::chrono::milliseconds(300);
// How often the dialog checks whether the work has finished and how far it has come.
constexpr int kLookMs = 100;

class WorkDialog : public wxDialog {
 public:
  // progress and finished live on RunBeside's stack, and the dialog lives only inside RunBeside,
  // so both references outlast it.
  WorkDialog(wxWindow* parent, const wxString& title, const wxString& text, WorkProgress& progress,
             const std::atomic<bool>& finished)
      : wxDialog(parent, wxID_ANY, title), m_progress(progress), m_finished(finished), m_look(this) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALL, 10);
    m_gauge = new wxGauge(this, kIdWorkGauge, 1000, wxDefaultPosition, wxSize(300, -1));
    sizer->Add(m_gauge, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    sizer->Add(CreateStdDialogButtonSizer(wxCANCEL), 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(sizer);
    // Cancel asks the work to stop; the dialog goes once it has.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      // Cancel only sets the flag the work is to poll. The button is then disabled so it is
      // pressed once, and the dialog stays until the timer sees the work finished.
      m_progress.cancel = true;
      if (wxWindow* cancel = FindWindow(wxID_CANCEL)) cancel->Disable();
    }, wxID_CANCEL);
    // The close box also only asks for cancel; the handler does not pass the event on, so the
    // dialog still waits for the work.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { m_progress.cancel = true; });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (m_finished) {
        m_look.Stop();
        // The result tells whether cancel was asked, not whether the work ran to its end.
        EndModal(m_progress.cancel ? wxID_CANCEL : wxID_OK);
        return;
      }
      // The gauge's range of 1000 matches PerMille.
      m_gauge->SetValue(m_progress.PerMille());
    });
    m_look.Start(kLookMs);
  }

 private:
  WorkProgress& m_progress;
  const std::atomic<bool>& m_finished;
  wxGauge* m_gauge = nullptr;
  wxTimer m_look;
};

}  // namespace

bool RunBeside(wxWindow* parent, const wxString& title, const wxString& text, WorkProgress& progress,
               const std::function<void()>& work) {
  // The worker's lambda captures finished, work and progress by reference; the join below keeps
  // them alive until it is done.
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    work();
    finished = true;
  });
  {
    wxBusyCursor busy;
    // For up to 300 ms only a busy cursor shows, polled every 5 ms; work that ends within that
    // never shows the dialog.
    const auto until = std::chrono::steady_clock::now() + kQuietTime;
    while (!finished && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!finished) {
    WorkDialog dlg(parent, title, text, progress, finished);
    dlg.ShowModal();
  }
  worker.join();
  // False whenever cancel was set, even by a press that came just as the work ended.
  return !progress.cancel;
}
