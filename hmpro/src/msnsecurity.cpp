// The AUTH MSN security layer on libntlm: package info, credentials, and
// the context that sends the request and answers the server's challenge.
#include "msnsecurity.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <ntlm.h>

#include "eventlog.h"
#include "platform/textfmt.h"

namespace {

// LoadSecurityInterface runs at most once per process, and its result is cached in g_loaded.
std::once_flag g_loadOnce;
bool g_loaded = false;
// Read on every InitMsnSecurity call, so tests can switch the package off or on after the load.
std::atomic<bool> g_available{true};
// libntlm builds the authenticate message through a static buffer.
std::mutex g_buildMutex;

// The top byte is widened before the shift, so a value of 0x80 or more does not overflow int.
uint32_t ReadLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr size_t kChallengeMin = 32;  // up to and including the challenge
// The largest challenge that fits tSmbNtlmAuthChallenge, so the copy into it in Initialize stays
// inside the struct.
constexpr size_t kChallengeMax = offsetof(tSmbNtlmAuthChallenge, buffer) + NTLM_MSG_BUFSIZE;

struct StatusWords {
  uint32_t status;
  const char* words;
};
// Codes missing from this table print as hex digits only.
constexpr StatusWords kStatusWords[] = {
    {kSecEOk, "done"},
    {kSecIContinueNeeded, "continue needed"},
    {kSecEInternalError, "internal error of the security package"},
    {kSecEInvalidToken, "the token is not valid"},
    {kSecEOutOfSequence, "message out of sequence"},
    {kSecENoCredentials, "no credentials"},
};

// Zeros each character through a volatile pointer, so the stores stay in the program, then empties
// the string.
void Scrub(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

// ntlm_check_version fails when the linked libntlm does not meet NTLM_VERSION.
bool LoadSecurityInterface() {
  if (!ntlm_check_version(NTLM_VERSION)) {
    CEventLog().LogEvent(LOG_ERROR, "MSN Security package not installed");
    return false;
  }
  return true;
}

bool InitMsnSecurity() {
  std::call_once(g_loadOnce, [] { g_loaded = LoadSecurityInterface(); });
  return g_loaded && g_available.load();
}

void SetMsnSecurityAvailable(bool available) { g_available = available; }

uint32_t QueryMsnPackageInfo(size_t& maxToken) {
  maxToken = kMsnMaxToken;
  return kSecEOk;
}

// Only the password is scrubbed; the user and domain are not.
MsnCredentials::~MsnCredentials() { Scrub(m_password); }

// The domain may be empty, but the user may not. On rejection the earlier credentials and the
// valid flag are left unchanged.
uint32_t MsnCredentials::Acquire(const std::string& user, const std::string& domain, const std::string& password) {
  // The NTLM messages carry names of limited length.
  if (user.empty() || user.size() > 256 || domain.size() > 256 || password.size() > 256) return kSecENoCredentials;
  m_user = user;
  m_domain = domain;
  m_password = password;
  m_valid = true;
  return kSecEOk;
}

// The 8-byte compare includes the literal's terminating NUL. The type sits at offset 8, the name
// length at 12 and the name offset at 16. A zero-length name skips the offset checks. Subtracting
// from length avoids overflowing offset plus length: with 60 bytes and offset 48, a length of 12
// passes and 13 fails.
bool IsValidChallenge(const uint8_t* data, size_t length) {
  if (!data || length < kChallengeMin || length > kChallengeMax) return false;
  if (std::memcmp(data, "NTLMSSP", 8) != 0) return false;
  if (ReadLe32(data + 8) != 2) return false;
  size_t nameLength = ReadLe16(data + 12);
  size_t nameOffset = ReadLe32(data + 16);
  if (nameLength == 0) return true;
  return nameOffset >= kChallengeMin && nameOffset <= length && nameLength <= length - nameOffset;
}

// Works as a step counter from 0 to 1 to 2. The output is cleared first, so every failure returns
// an empty token. Missing credentials fail without moving the step.
uint32_t MsnContext::Initialize(const MsnCredentials& credentials, const std::string& /*target*/,
                                const uint8_t* input, size_t inputLength, std::vector<uint8_t>& output) {
  output.clear();
  if (!credentials.valid()) return kSecENoCredentials;
  try {
    if (m_step == 0) {
      tSmbNtlmAuthRequest request;
      std::memset(&request, 0, sizeof request);
      buildSmbNtlmAuthRequest_noatsplit(&request, credentials.user().c_str(), "");
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&request);
      // Only the bytes SmbLength counts are sent, not the whole struct.
      output.assign(bytes, bytes + SmbLength(&request));
      m_step = 1;
      return kSecIContinueNeeded;
    }
    if (m_step == 1) {
      // The step advances before the check, so a bad challenge also ends the context, and later
      // calls get kSecEOutOfSequence.
      m_step = 2;
      if (!IsValidChallenge(input, inputLength)) return kSecEInvalidToken;
      tSmbNtlmAuthChallenge challenge;
      std::memset(&challenge, 0, sizeof challenge);
      std::memcpy(&challenge, input, inputLength);
      tSmbNtlmAuthResponse response;
      std::memset(&response, 0, sizeof response);
      {
        std::lock_guard<std::mutex> lock(g_buildMutex);
        buildSmbNtlmAuthResponse_noatsplit(&challenge, &response, credentials.user().c_str(),
                                           credentials.password().c_str());
      }
      size_t length = SmbLength(&response);
      // Longer responses fail, so the base64 reply always fits the buffer named by kMsnMaxToken.
      if (length > kMsnMaxToken) return kSecEInternalError;
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&response);
      output.assign(bytes, bytes + length);
      // The stack copy of the computed response is cleared once its bytes are in output.
      std::memset(&response, 0, sizeof response);
      return kSecEOk;
    }
  } catch (...) {
    DebugX("session", __LINE__);
    return kSecEInternalError;
  }
  // Reached on any call after the second.
  return kSecEOutOfSequence;
}

std::string SecStatusText(uint32_t status) {
  for (const StatusWords& w : kStatusWords)
    if (w.status == status) return tw::StrFormatC("%08x (%s)", status, w.words);
  // An unlisted code such as 0x12 gives "00000012".
  return tw::StrFormatC("%08x", status);
}
