// The AUTH MSN security layer against the published NTLMv1 vectors.
#include <gtest/gtest.h>

#include <cstring>

#include "msnsecurity.h"

namespace {

// A challenge message: no target name, flags 0x00000207, the challenge
// 0123456789abcdef of the published NTLMv1 example.
std::vector<uint8_t> Challenge() {
  std::vector<uint8_t> m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0,
                            0x07, 0x02, 0, 0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  m.resize(48, 0);
  return m;
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// A field of a message: length at offset, data offset at offset + 4.
std::vector<uint8_t> Field(const std::vector<uint8_t>& m, size_t at) {
  size_t len = m[at] | m[at + 1] << 8;
  size_t off = m[at + 4] | m[at + 5] << 8 | m[at + 6] << 16;
  return std::vector<uint8_t>(m.begin() + off, m.begin() + off + len);
}

TEST(MsnSecurity, NegotiateThenAuthenticateGivesTheVectors) {
  ASSERT_TRUE(InitMsnSecurity());
  size_t maxToken = 0;
  EXPECT_EQ(QueryMsnPackageInfo(maxToken), kSecEOk);
  EXPECT_EQ(maxToken, kMsnMaxToken);
  MsnCredentials cred;
  ASSERT_EQ(cred.Acquire("User", "", "Password"), kSecEOk);
  MsnContext ctx;
  std::vector<uint8_t> out;
  EXPECT_EQ(ctx.Initialize(cred, "server", nullptr, 0, out), kSecIContinueNeeded);
  ASSERT_GE(out.size(), 32u);
  EXPECT_EQ(std::memcmp(out.data(), "NTLMSSP\0\1\0\0\0", 12), 0);

  std::vector<uint8_t> challenge = Challenge();
  EXPECT_EQ(ctx.Initialize(cred, "server", challenge.data(), challenge.size(), out), kSecEOk);
  ASSERT_GE(out.size(), 64u);
  EXPECT_EQ(std::memcmp(out.data(), "NTLMSSP\0\3\0\0\0", 12), 0);
  std::vector<uint8_t> nt = Field(out, 20), lm = Field(out, 12), user = Field(out, 36);
  EXPECT_EQ(Hex(nt.data(), nt.size()), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  EXPECT_EQ(Hex(lm.data(), lm.size()), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  EXPECT_EQ(std::string(user.begin(), user.end()), std::string("U\0s\0e\0r\0", 8));

  // The exchange has two steps only.
  EXPECT_EQ(ctx.Initialize(cred, "server", challenge.data(), challenge.size(), out), kSecEOutOfSequence);
  EXPECT_TRUE(out.empty());
}

TEST(MsnSecurity, BadChallengesAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> message;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  std::vector<uint8_t> m = Challenge();
  m.resize(31);
  cases.push_back({"short", m});
  m = Challenge();
  m[0] = 'X';
  cases.push_back({"signature", m});
  m = Challenge();
  m[8] = 3;
  cases.push_back({"type", m});
  m = Challenge();
  m[12] = 40;  // a target name of 40 bytes at offset 48, of which none came
  cases.push_back({"name outside", m});
  m = Challenge();
  m.resize(48 + 1025, 0);
  cases.push_back({"too long", m});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(IsValidChallenge(c.message.data(), c.message.size()));
    MsnCredentials cred;
    ASSERT_EQ(cred.Acquire("User", "", "Password"), kSecEOk);
    MsnContext ctx;
    std::vector<uint8_t> out;
    ASSERT_EQ(ctx.Initialize(cred, "server", nullptr, 0, out), kSecIContinueNeeded);
    EXPECT_EQ(ctx.Initialize(cred, "server", c.message.data(), c.message.size(), out), kSecEInvalidToken);
  }
  std::vector<uint8_t> named = Challenge();
  named[12] = 4;
  named.insert(named.end(), {'D', 0, 'M', 0});
  EXPECT_TRUE(IsValidChallenge(named.data(), named.size()));
}

TEST(MsnSecurity, CredentialsNeedAUser) {
  MsnCredentials cred;
  EXPECT_TRUE(SecFailed(cred.Acquire("", "", "pw")));
  MsnContext ctx;
  std::vector<uint8_t> out;
  EXPECT_TRUE(SecFailed(ctx.Initialize(cred, "server", nullptr, 0, out)));
}

// A status reaches the user (a mail client's -ERR line, the log) with its
// hex digits and, for the package's own codes, words ("error 80090308"
// told nothing).
TEST(MsnSecurity, StatusTextHasTheNumberAndItsWords) {
  struct Case {
    uint32_t status;
    const char* text;
  } cases[] = {
      {kSecEInvalidToken, "80090308 (the token is not valid)"},
      {kSecEOutOfSequence, "80090310 (message out of sequence)"},
      {kSecENoCredentials, "8009030e (no credentials)"},
      {kSecEInternalError, "80090304 (internal error of the security package)"},
      {kSecIContinueNeeded, "00090312 (continue needed)"},
      // No words for a status the package never gives: the number alone.
      {0x80090302, "80090302"},
  };
  for (const Case& c : cases) EXPECT_EQ(SecStatusText(c.status), c.text) << std::hex << c.status;
}

}  // namespace
