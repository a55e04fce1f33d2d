// Stored messages for the archive viewer's tests: a message in the form the
// proxy stores and archives it, and day files made of them.
#pragma once

#include <string>
#include <vector>

namespace avwrtest {

// "From:", "To:", "Subject:" and "Date:" lines, an empty line, the body
// lines, the "." line; every line ends CR LF.
inline std::string Stored(const std::string& from, const std::string& subject, const std::string& body = "Hello",
                          const std::string& date = "Wed, 01 Jan 2003 10:00:00 +0000",
                          const std::string& to = "me@example.org") {
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " + date + "\r\n\r\n" + body +
         "\r\n.\r\n";
}

inline std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += p;
  return out;
}

}  // namespace avwrtest
