// Reading the USER argument.
#include "usertarget.h"

#include <cstring>

#include "pop3number.h"
#include "textcase.h"

namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

bool HasControlBytes(std::string_view args) {
  for (char c : args)
    if (IsControl(c) && c != '\t') return true;
  return false;
}

bool ParseUserArgument(std::string_view token, char separator, UserTarget& t) {
  // Unlike HasControlBytes, a tab also fails the token.
  for (char c : token)
    if (IsControl(c)) return false;
  // The last separator splits, so with '@' the token "a@b@host" gives the user "a@b" and the
  // server "host".
  size_t sep = token.rfind(separator);
  if (token.empty() || sep == std::string_view::npos || sep == 0 || sep + 1 == token.size()) return false;
  t.user = std::string(token.substr(0, sep));
  std::string server(token.substr(sep + 1));
  size_t dollar = server.rfind('$');
  if (dollar != std::string::npos) {
    std::string_view word = std::string_view(server).substr(dollar + 1);
    if (tw::EqualsNoCase(word, "msn"))
      t.method = LoginMethod::AuthMsn;
    else if (tw::EqualsNoCase(word, "apop"))
      t.method = LoginMethod::Apop;
    else
      return false;
    // The suffix goes before the port is read, so "host:995$apop" still gives port 995.
    server.erase(dollar);
  }
  // The state file is per user, server and port as written.
  t.stateFileName = t.user + "@" + server + ".dat";
  // The name keeps the port: "a/b@host:995" becomes "a#b@host#995.dat".
  for (char& c : t.stateFileName)
    if (std::strchr("\"*/:<>?\\", c)) c = '#';
  size_t colon = server.rfind(':');
  if (colon != std::string::npos) {
    std::string_view digits = std::string_view(server).substr(colon + 1);
    // Only the leading digits count: "host:" gives 0, which falls back to 110, and "995x" gives
    // 995.
    int port = AtoiC(digits);
    // A port the socket layer would cut to 16 bits is refused.
    if (port > 65535) return false;
    t.port = port < 1 ? kDefaultPop3Port : port;
    server.erase(colon);
  }
  t.host = server;
  // A server part of only ":port" leaves the host empty and fails, with the other fields of t
  // already set.
  return !t.host.empty();
}
