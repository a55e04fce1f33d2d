// TransferProgressDialog: "Transferring log": the bytes of a requested log
// received so far against the size the service announced, looked at
// every 250 ms. It ends by itself when the first burst is in (or the
// client has ended); Cancel ends it at once.
#pragma once

#include <functional>
#include <wx/dialog.h>
#include <wx/timer.h>

#include "remoteclient.h"

class wxGauge;

inline constexpr int kIdTransferGauge = 1011;

class TransferProgressDialog : public wxDialog {
 public:
  // status: the transfer as the client sees it now.
  TransferProgressDialog(wxWindow* parent, std::function<TransferStatus()> status);

 private:
  void OnTick(wxTimerEvent&);

  std::function<TransferStatus()> m_status;
  wxGauge* m_gauge = nullptr;
  wxTimer m_tick;
};
