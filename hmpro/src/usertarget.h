// The argument of the client's USER command: which user, on which real
// server and port, logging in how, "<user><sep><server>[:<port>][$APOP|$MSN]".
#pragma once

#include <string>
#include <string_view>

inline constexpr int kDefaultPop3Port = 110;

// How PASS logs in to the real server.
enum class LoginMethod {
  UserPass,  // USER, then PASS <password>
  Apop,      // "$APOP": APOP <user> <digest of the greeting's stamp and the password>
  AuthMsn,   // "$MSN": AUTH MSN, the security package's tokens
};

// What USER takes out of "<user><sep><server>[:<port>][$APOP|$MSN]".
struct UserTarget {
  std::string user;
  std::string host;
  int port = kDefaultPop3Port;
  LoginMethod method = LoginMethod::UserPass;
  std::string stateFileName;  // "<user>@<server part>.dat", unsafe characters as "#"
};
// False when the argument does not follow the syntax (the usage text); a
// token with a control byte (NUL to US, DEL) never does.
bool ParseUserArgument(std::string_view token, char separator, UserTarget& target);
// True when the arguments of USER hold a control byte other than a tab
// between words (NUL, CR alone, ESC, DEL, ...): such a USER is refused
// whole, and nothing of it goes to the server.
bool HasControlBytes(std::string_view args);
