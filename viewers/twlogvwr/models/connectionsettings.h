// The connect dialog's model: the saved connections ("Connections", the
// address history), "RemoteFlags" and "ConnectPort" of the key
// "twlogvwr", and the scrambler's key "PasswordKey" (read only); the
// fields of the dialog, when OK may be pressed, and what OK keeps. The
// password is never stored in any form.
#pragma once

#include <string>
#include <vector>

#include "registry.h"
#include "remoteclient.h"

struct RemoteConnectSettings {
  std::vector<std::string> connections;  // "Connections", newest first
  unsigned remoteFlags = kDefaultRemoteMask;  // "RemoteFlags"
  int connectPort = kDefaultRemotePort;       // "ConnectPort"
  std::string passwordKey = kDefaultPasswordKey;  // "PasswordKey" (read only)

  // Missing values keep their defaults; false when the key cannot be opened.
  bool Load(eRegKeyType collection);
  // Writes "Connections", "RemoteFlags" and "ConnectPort"; false when the
  // key cannot be made or the hive not written.
  bool Save(eRegKeyType collection) const;
};

// The text shown when OK finds a port that is not one.
inline constexpr const char* kBadPortText = "The port must be a number from 1 to 65535.";
// The longest port field.
inline constexpr size_t kPortDigits = 5;

class RemoteConnectForm {
 public:
  explicit RemoteConnectForm(RemoteConnectSettings settings);

  // The fields, as the dialog shows and edits them.
  std::string address;   // the first saved connection at first
  std::string password;  // always empty at first
  std::string portText;  // "ConnectPort"
  unsigned mask;         // "RemoteFlags"

  // OK is enabled while the address, trimmed, is not empty.
  bool OkEnabled() const;
  // The five type boxes are enabled while "All" is not ticked.
  bool TypeBoxesEnabled() const { return (mask & kRemoteAll) == 0; }
  bool TypeTicked(RemoteTypeBit bit) const { return (mask & bit) != 0; }
  void SetType(RemoteTypeBit bit, bool on);
  const std::vector<std::string>& history() const { return m_settings.connections; }

  enum class Verdict { Accepted, BadPort, NoAddress };
  // OK: checks the port (digits only, 1 to 65535), then puts the trimmed
  // address at the top of the history and takes the mask and port into
  // the settings. Nothing changes unless Accepted.
  Verdict Accept();
  const RemoteConnectSettings& settings() const { return m_settings; }
  // After Accept: what the client connects with.
  RemoteConnection Connection() const;

 private:
  RemoteConnectSettings m_settings;
  int m_port = kDefaultRemotePort;
};

// The text trimmed of blanks at both ends.
std::string TrimBlanks(const std::string& text);
