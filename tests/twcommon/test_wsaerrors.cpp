// The words beside the error numbers a user reads: every code of the
// table has them, texts keep the number first, and errno values get the
// system's words.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "platform/wsaerrors.h"

namespace {

TEST(WsaErrorText, NumberAndWords) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      // "Unable to bind to port 1110, error 10048" told a user nothing.
      {tw::kWsaAddressInUse, "10048 (address already in use)"},
      {tw::kWsaTimedOut, "10060 (connection timed out)"},
      // A mail client was told "-ERR Unable to connect to ..., error 10061".
      {tw::kWsaConnRefused, "10061 (connection refused)"},
      {tw::kWsaNotConnected, "10057 (not connected)"},
      {tw::kWsaIsConnected, "10056 (already connected)"},
      {tw::kWsaInvalid, "10022 (invalid argument)"},
      {tw::kWsaHostNotFound, "11001 (host not found)"},
      {tw::kWsaSysCallFailure, "10107 (system call failure)"},
      // No words for a number the table does not know: the number alone.
      {12345, "12345"},
      {0, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(tw::WsaErrorText(c.code), c.text) << c.code;
}

TEST(WsaErrorText, EveryMappedCodeHasWords) {
  std::set<int> codes;
  for (int err = 1; err < 200; ++err) codes.insert(tw::WsaErrorFromErrno(err));
  for (int code : codes) {
    const std::string words = tw::WsaErrorWords(code);
    EXPECT_FALSE(words.empty()) << code;
    EXPECT_EQ(words.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << words;
  }
}

TEST(ErrnoText, NumberAndTheSystemsWords) {
  std::string missing = std::strerror(ENOENT);
  missing[0] = char(std::tolower(static_cast<unsigned char>(missing[0])));
  EXPECT_EQ(tw::ErrnoText(ENOENT), "2 (" + missing + ")");
  EXPECT_EQ(tw::ErrnoText(EACCES).rfind("13 (", 0), 0u);
}

}  // namespace
