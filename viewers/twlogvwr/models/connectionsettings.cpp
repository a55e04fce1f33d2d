// The connect dialog's model and its settings.
#include "connectionsettings.h"

#include "historylist.h"
#include "viewersettings.h"

// When the key cannot be opened nothing is read and the defaults stand.
bool RemoteConnectSettings::Load(eRegKeyType collection) {
  CRegistry key;
  if (!key.OpenKey(collection, kViewerKey, "/", false)) return false;
  key.QueryValue("Connections", connections);
  key.QueryValue("RemoteFlags", remoteFlags);
  key.QueryValue("ConnectPort", connectPort);
  std::string keyText;
  // An empty or missing "PasswordKey" keeps the default key.
  if (key.QueryValue("PasswordKey", keyText) && !keyText.empty()) passwordKey = keyText;
  key.CloseKey();
  return true;
}

bool RemoteConnectSettings::Save(eRegKeyType collection) const {
  CRegistry key;
  if (!key.CreateKey(collection, kViewerKey, "/", true)) return false;
  // "PasswordKey" is read but never written, so Save leaves whatever the key holds.
  key.SetValue("Connections", connections);
  key.SetValue("RemoteFlags", remoteFlags);
  key.SetValue("ConnectPort", connectPort);
  // The result comes from CloseKey alone.
  return key.CloseKey();
}

std::string TrimBlanks(const std::string& text) {
  // Only spaces and tabs count as blanks: "  host\t" gives "host", and a text of blanks only gives
  // an empty one.
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

RemoteConnectForm::RemoteConnectForm(RemoteConnectSettings settings)
    : portText(std::to_string(settings.connectPort)), mask(settings.remoteFlags), m_settings(std::move(settings)) {
  // The address starts as the newest saved connection, or empty when there is none; the port field
  // starts as the saved port's digits.
  if (!m_settings.connections.empty()) address = m_settings.connections.front();
}

bool RemoteConnectForm::OkEnabled() const { return !TrimBlanks(address).empty(); }

void RemoteConnectForm::SetType(RemoteTypeBit bit, bool on) {
  if (on)
    mask |= bit;
  else
    mask &= ~static_cast<unsigned>(bit);
}

RemoteConnectForm::Verdict RemoteConnectForm::Accept() {
  std::string host = TrimBlanks(address);
  // The address is checked first, so an empty address reports NoAddress even when the port is bad
  // too.
  if (host.empty()) return Verdict::NoAddress;
  std::string digits = TrimBlanks(portText);
  // At most five digits keeps std::stoi far from overflow. "70000" passes this test and fails the
  // range check below, "8o80" and "-1" fail here, and " 8080 " gives 8080.
  if (digits.empty() || digits.size() > kPortDigits || digits.find_first_not_of("0123456789") != std::string::npos)
    return Verdict::BadPort;
  int port = std::stoi(digits);
  if (port < 1 || port > 65535) return Verdict::BadPort;
  m_port = port;
  address = host;
  // Only now, with both fields good, are the history, mask and port of the settings changed.
  HistoryList history(m_settings.connections);
  history.Add(host);
  m_settings.connections = history.items();
  m_settings.remoteFlags = mask;
  m_settings.connectPort = port;
  return Verdict::Accepted;
}

RemoteConnection RemoteConnectForm::Connection() const {
  RemoteConnection c;
  c.host = TrimBlanks(address);
  c.password = password;
  // m_port stays the default port until Accept succeeds; the mask is the form's current one.
  c.port = m_port;
  c.mask = mask;
  c.passwordKey = m_settings.passwordKey;
  return c;
}
