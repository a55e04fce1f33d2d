// The argument of the client's USER command: which user, on which real
// server and port, logging in how, "<user><sep><server>[:<port>][$APOP|$MSN]".
#pragma once

#include <string>
#include <string_view>

inline constexpr int kDefaultPop3Port = 110;

// What USER takes out of "<user><sep><server>[:<port>][$APOP|$MSN]".
struct UserTarget {
  std::string user;
  std::string host;
  int port = kDefaultPop3Port;
  int method = 0;  // 0 USER and PASS, 1 APOP, 2 AUTH MSN
  std::string stateFileName;  // "<user>@<server part>.dat", unsafe characters as "#"
};
// False when the argument does not follow the syntax (the usage text).
bool ParseUserArgument(std::string_view token, char separator, UserTarget& target);
