// The wizard's settings of key "hmpro".
#include "wizardsettings.h"

#include "appvalues.h"
#include "registry.h"
#include "settingfacts.h"
#include "setupstate.h"

bool SaveWizardSettings(int listenPort, int separatorChar) {
  CRegistry key;
  if (!key.CreateKey(SettingsCollection, "hmpro", "/", true)) return false;
  // SeparatorChar is set only when ListenPort was; the key is closed either way, and the result is
  // true only when both sets and the close succeed.
  bool set = key.SetValue(kListenPortSetting.name, listenPort) && key.SetValue(kSeparatorCharSetting.name, separatorChar);
  return key.CloseKey() && set;
}

int WizardStartPort(const std::optional<int>& freeEditionPort) {
  // The free edition's port wins only on a first run; after a completed wizard the user's saved
  // port is used.
  if (freeEditionPort && ReadSetupState() == SetupState::FirstRun) return *freeEditionPort;
  int saved = kListenPortSetting.defaultValue;
  CRegistry key;
  if (key.OpenKey(SettingsCollection, "hmpro", "/", false)) {
    // A key without ListenPort, or one that cannot be read, falls back to the default; saved is
    // reset in case the failed query changed it.
    if (!key.QueryValue(kListenPortSetting.name, saved)) saved = kListenPortSetting.defaultValue;
    key.CloseKey();
  }
  return saved;
}

std::string ReadClientSetupHost() {
  std::string host;
  CRegistry key;
  if (key.OpenKey(SettingsCollection, "hmpro", "/", false)) {
    // Cleared on failure, so a partly filled host never reaches ClientSetupAddress.
    if (!key.QueryValue("ClientSetupHost", host)) host.clear();
    key.CloseKey();
  }
  return host;
}

namespace {

bool IsHostText(const std::string& host) {
  // Before the first ':' only letters, digits, '.' and '-' may appear; after it only digits. E.g.
  // "mail.local:8080" passes, while "a:b" fails, and so does "a:1:2", at its second ':'.
  if (host.empty() || host.size() > 253 || host[0] == '.' || host[0] == '-' || host[0] == ':') return false;
  size_t colon = host.find(':');
  for (size_t i = 0; i < host.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(host[i]);
    bool digit = c >= '0' && c <= '9';
    if (colon != std::string::npos && i > colon) {
      if (!digit) return false;
    } else if (!(digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || i == colon)) {
      return false;
    }
  }
  // A ':' must be followed by at least one digit: "host:" is refused.
  return colon == std::string::npos || colon + 1 < host.size();
}

// A path as a file address: bytes other than unreserved ones and "/"
// percent-encoded.
std::string FileAddress(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Each other byte becomes '%' and two uppercase hex digits: a space gives "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string ClientSetupAddress(const std::string& host, const std::string& programFolder) {
  // Any host IsHostText refuses, an empty one included, leads to the local help page.
  if (IsHostText(host)) return "http://" + host + "/support/ecconfig.asp";
  return FileAddress(programFolder + "/help/mailclient.html");
}
