// The AUTH MSN security layer: the calls and status codes of the system
// security interface's "MSN" package, backed by NTLM (libntlm).
//   QueryMsnPackageInfo     the package's largest token
//   MsnCredentials          user, domain and password for outbound use
//   MsnContext::Initialize  first call: no input, gives the negotiate token
//                           (continue needed); second call: the server's
//                           challenge, gives the authenticate token (ok);
//                           any other call or a bad challenge fails.
// Status codes with the top bit set are failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kSecEOk = 0x00000000;
inline constexpr uint32_t kSecIContinueNeeded = 0x00090312;
inline constexpr uint32_t kSecEInternalError = 0x80090304;
inline constexpr uint32_t kSecEInvalidToken = 0x80090308;
inline constexpr uint32_t kSecEOutOfSequence = 0x80090310;
inline constexpr uint32_t kSecENoCredentials = 0x8009030E;
// Largest token of the package: its base64 form plus CR LF fits a
// 2048-byte reply buffer.
inline constexpr size_t kMsnMaxToken = 1533;

inline bool SecFailed(uint32_t status) { return (status & 0x80000000u) != 0; }
// A status as replies and log lines give it to a user: its eight hex
// digits (which a user may search for) and, for the package's own codes,
// its words: "80090308 (the token is not valid)".
std::string SecStatusText(uint32_t status);

// Makes the layer available once per process; false (logged) when it is
// not there.
bool InitMsnSecurity();
bool LoadSecurityInterface();
// Tests: pretend the package is (not) installed.
void SetMsnSecurityAvailable(bool available);

uint32_t QueryMsnPackageInfo(size_t& maxToken);

class MsnCredentials {
 public:
  MsnCredentials() = default;
  ~MsnCredentials();
  MsnCredentials(const MsnCredentials&) = delete;
  MsnCredentials& operator=(const MsnCredentials&) = delete;

  uint32_t Acquire(const std::string& user, const std::string& domain, const std::string& password);
  bool valid() const { return m_valid; }
  const std::string& user() const { return m_user; }
  const std::string& password() const { return m_password; }

 private:
  std::string m_user;
  std::string m_domain;
  std::string m_password;
  bool m_valid = false;
};

class MsnContext {
 public:
  uint32_t Initialize(const MsnCredentials& credentials, const std::string& target, const uint8_t* input,
                      size_t inputLength, std::vector<uint8_t>& output);

 private:
  int m_step = 0;
};

// Checks a challenge (type 2) message as received: signature, type, a
// length that fits, and a target name inside the received bytes.
bool IsValidChallenge(const uint8_t* data, size_t length);
