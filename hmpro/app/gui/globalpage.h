// CGlobalPage: the Settings page of the configuration sheet. It shows a
// GlobalSettingsModel; the model reads and writes the settings.
#pragma once

#include <string>

#include "ccsdialogs.h"
#include "globalsettings.h"

class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxSpinButton;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;

// The page's control ids.
enum GlobalPageControl {
  IDC_TIDY = 2021,
  IDC_TIDY_DAYS = 2022,
  IDC_TIDY_LOGS = 2028,
  IDC_TIDY_LOG_DAYS = 2029,
  IDC_LISTEN_PORT = 2043,
  IDC_LISTEN_PORT_SPIN = 2044,
  IDC_COLLECTION_REPORT = 2045,
  IDC_MAX_SPAM_SIZE = 2046,
  IDC_LOGGING = 2048,
  IDC_POPUP_STATUS = 2049,
  IDC_SEPARATOR = 2051,
  IDC_MAX_COLLECTION_TIME = 2079,
};

class CGlobalPage : public CCSPropertyPage {
 public:
  explicit CGlobalPage(CCSPropertySheet& sheet);
  void InitPage() override;
  void OnOK() override;
  void OnContextHelp() override { sheet().OnContextHelp(); }

  static constexpr const char* kIntroduction =
      "Hollowmere has the following global settings. Change these settings to adjust the overall software "
      "operation. Click Help for more information.";

 private:
  void OnChanged(wxCommandEvent&) { SetModified(); }
  // Takes the port field's text as typed: a port from the range (or the
  // one it held) is taken; other text gives the field back its port, and
  // the hint beside it says so.
  void TakePortEntry();
  // The spin buttons beside the field: the port one up or down.
  void OnPortSpin();
  // The hint beside the field emptied, its note told or past.
  void ClearPortNote();

  GlobalSettingsModel m_model;
  // A plain text field with spin buttons beside it: it shows the port as
  // stored (one above the range too) and every character typed, which a
  // spin control would drop or turn into its range.
  wxTextCtrl* m_port;
  wxSpinButton* m_portSpin;
  wxStaticText* m_portHint;
  int m_portValue = 0;     // the port the field last held as a number
  std::string m_portNote;  // a restore or clamp not yet told at OK
  bool m_telling = false;  // OnOK's box about the port is up
  wxComboBox* m_separator;
  wxSpinCtrl* m_maxSpamSize;
  wxSpinCtrl* m_maxCollectionTime;
  wxCheckBox* m_collectionReport;
  wxCheckBox* m_tidy;
  wxSpinCtrl* m_tidyDays;
  wxCheckBox* m_popupStatus;
  wxCheckBox* m_tidyLogs;
  wxSpinCtrl* m_tidyLogDays;
  wxChoice* m_logging;
};
