// TransferProgressDialog: the bar and its 250 ms look at the transfer.
#include "transferdialog.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>

namespace {
// Each tick asks the status function afresh, so the dialog learns that a transfer is done only on
// a tick and may stay up to this long after it.
constexpr int kTickMs = 250;
}

TransferProgressDialog::TransferProgressDialog(wxWindow* parent, std::function<TransferStatus()> status)
    : wxDialog(parent, wxID_ANY, "Transferring log"), m_status(std::move(status)), m_tick(this) {
  // The range is taken from the status at once, so the gauge starts at the announced size.
  TransferStatus now = m_status();
  m_gauge = new wxGauge(this, kIdTransferGauge, ProgressRange(now), wxDefaultPosition, wxSize(300, -1));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_gauge, 0, wxEXPAND | wxALL, 10);
  sizer->Add(CreateStdDialogButtonSizer(wxCANCEL), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizerAndFit(sizer);
  Bind(wxEVT_TIMER, &TransferProgressDialog::OnTick, this);
  m_tick.Start(kTickMs);
}

void TransferProgressDialog::OnTick(wxTimerEvent&) {
  TransferStatus now = m_status();
  // Done ends the modal loop with wxID_OK; the timer stops first so that no later tick calls
  // EndModal again.
  if (now.done) {
    m_tick.Stop();
    EndModal(wxID_OK);
    return;
  }
  // The range is set again only when ProgressRange gives a new value for the current status.
  if (m_gauge->GetRange() != ProgressRange(now)) m_gauge->SetRange(ProgressRange(now));
  m_gauge->SetValue(ProgressPosition(now));
}
