// The remote log service's command lines as the client writes and reads
// them: the greeting's challenge stamp, the AUTH and PASS logins, FILT,
// SEND and its size answer, "+DAY" notices and the names of the LIST
// answer. Every function takes the service's text as it came (outside
// input) and never reads past it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eventlogreader.h"

// Bits of the event-type mask ("RemoteFlags", FILT, the type boxes).
enum RemoteTypeBit : unsigned {
  kRemoteAll = 1,
  kRemoteInfo = 2,
  kRemoteWarning = 4,
  kRemoteError = 8,
  kRemoteIO = 16,
  kRemoteSystem = 32,
};
inline constexpr unsigned kDefaultRemoteMask = 255;
inline constexpr int kDefaultRemotePort = 20000;
// The key of the PASS scrambler unless "PasswordKey" names another.
inline constexpr const char* kDefaultPasswordKey = "harbour";
// The longest command line read, without its CR LF.
inline constexpr unsigned kMaxRemoteLine = 255;
// The longest challenge stamp, its angle brackets included.
inline constexpr size_t kMaxStampLength = 127;
// The prefix of the service's day files.
inline constexpr const char* kRemoteLogPrefix = "tw";

enum class StampKind {
  None,       // no "<": the PASS login
  Found,      // "<" ... ">" within kMaxStampLength: the AUTH login
  Malformed,  // "<" without ">" after it, or too long: no login at all
};

struct ChallengeStamp {
  StampKind kind = StampKind::None;
  std::string stamp;  // brackets included, when Found
};

// The stamp of a greeting: from the first "<" through the next ">".
ChallengeStamp ParseChallengeStamp(std::string_view greeting);
// "AUTH " + the lower-case hexadecimal MD5 of stamp followed by password.
std::string AuthCommand(std::string_view stamp, std::string_view password);
// "PASS " + the password scrambled with key (upper-case hexadecimal).
std::string PassCommand(const std::string& password, const std::string& key);
// "FILT %x".
std::string FiltCommand(unsigned mask);
// "SEND tw%02d%02d%02d.log %d": the name is rebuilt from the date, never
// taken from the service.
std::string SendCommand(const tw::LogDate& date, int port);
// The size of a SEND answer: the decimal number from its fifth character
// on (blanks skipped), 0 when the answer is shorter or holds none;
// larger numbers are clamped to 0xFFFFFFFF.
uint32_t ParseSendSize(std::string_view answer);
// The login answer: "+" first.
bool LoginAccepted(std::string_view answer);
// A live-tail line that only marks a new day: "+DAY" in any case.
bool IsDayNotice(std::string_view line);
// The end of the LIST answer: exactly ".".
bool IsListEnd(std::string_view line);

// The days of a LIST answer's names, newest first: only names of the form
// "tw" + six digits of a real date + ".log" (any case); one entry a day.
std::vector<tw::LogDate> RemoteLogDays(const std::vector<std::string>& names);
