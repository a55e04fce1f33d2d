// RemoteConnectDialog: "Connect To Remote Server": the address with its
// history, the password, the port, and the types of event to transfer. It
// shows a RemoteConnectForm and copies the fields back into it; OK is
// taken only when the form accepts them.
#pragma once

#include "ccsdialogs.h"
#include "connectionsettings.h"

class wxCheckBox;
class wxComboBox;
class wxSpinButton;
class wxTextCtrl;

// The dialog's controls.
enum ConnectControlId : int {
  kIdConnectAddress = 1012,
  kIdConnectPassword = 1013,
  kIdConnectInfo = 1021,
  kIdConnectWarning = 1022,
  kIdConnectError = 1023,
  kIdConnectIO = 1024,
  kIdConnectSystem = 1025,
  kIdConnectAll = 1026,
  kIdConnectPort = 1027,
  kIdConnectPortSpin = 1028,
};
// The frame's command that opens the dialog (Ctrl+R).
inline constexpr int kIdConnectRemote = 0x6080;
inline constexpr int kConnectHelpTopic = 102;
inline constexpr const char* kConnectCaption = "Connect To Remote Server";

class RemoteConnectDialog : public CCSDialog {
 public:
  RemoteConnectDialog(wxWindow* parent, RemoteConnectForm& form);
  void OnContextHelp() override;

 private:
  void ReadBack();
  void UpdateControls();
  void OnOk(wxCommandEvent&);

  RemoteConnectForm& m_form;
  wxComboBox* m_address = nullptr;
  wxTextCtrl* m_password = nullptr;
  wxTextCtrl* m_port = nullptr;
  wxSpinButton* m_spin = nullptr;
  wxCheckBox* m_types[6] = {};
};
