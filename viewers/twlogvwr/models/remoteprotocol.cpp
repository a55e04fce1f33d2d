// The remote log service's command lines: building and reading them.
#include "remoteprotocol.h"

#include <algorithm>
#include <cstdio>

#include "encrypter.h"
#include "md5.h"

// Without a '<' the kind keeps its default; a '<' with no later '>', or a stamp longer than
// kMaxStampLength, is Malformed. The stamp keeps both brackets: in "+OK <12.34@h>" it is
// "<12.34@h>", nine characters.
ChallengeStamp ParseChallengeStamp(std::string_view greeting) {
  ChallengeStamp out;
  size_t open = greeting.find('<');
  if (open == std::string_view::npos) return out;
  size_t close = greeting.find('>', open + 1);
  if (close == std::string_view::npos || close - open + 1 > kMaxStampLength) {
    out.kind = StampKind::Malformed;
    return out;
  }
  out.kind = StampKind::Found;
  out.stamp.assign(greeting.substr(open, close - open + 1));
  return out;
}

// The line is "AUTH " and then the MD5 of the stamp followed by the password, as 32 lowercase hex
// digits, high nibble first.
std::string AuthCommand(std::string_view stamp, std::string_view password) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(stamp.data()), static_cast<unsigned>(stamp.size()));
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(password.data()), static_cast<unsigned>(password.size()));
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  static const char kHex[] = "0123456789abcdef";
  std::string line = "AUTH ";
  for (unsigned char b : digest) {
    line += kHex[b >> 4];
    line += kHex[b & 15];
  }
  return line;
}

std::string PassCommand(const std::string& password, const std::string& key) {
  CConnMaker maker(key.c_str());
  return std::string("PASS ") + maker.Make(password.c_str());
}

std::string FiltCommand(unsigned mask) {
  char line[32];
  // The mask is written in lowercase hex with no prefix, so 255 gives "FILT ff".
  std::snprintf(line, sizeof line, "FILT %x", mask);
  return line;
}

std::string SendCommand(const tw::LogDate& date, int port) {
  return "SEND " + tw::EventLogFileName(kRemoteLogPrefix, date) + " " + std::to_string(port);
}

// The first four characters are skipped, then any blanks, then the leading decimal digits are
// read. "+OK 1234 bytes" gives 1234, and an answer with no digits gives 0.
uint32_t ParseSendSize(std::string_view answer) {
  if (answer.size() < 5) return 0;
  size_t i = 4;
  while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t')) ++i;
  uint64_t value = 0;
  for (; i < answer.size() && answer[i] >= '0' && answer[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(answer[i] - '0');
    // The check after each digit keeps value below 10 × 0xFFFFFFFF + 10, so the 64-bit sum cannot
    // overflow before the result is capped.
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(value);
}

bool LoginAccepted(std::string_view answer) { return !answer.empty() && answer[0] == '+'; }

// Only the first four characters are compared, ignoring case, so "+day 2" and "+DAYS" both count.
bool IsDayNotice(std::string_view line) {
  if (line.size() < 4) return false;
  static const char kDay[] = "+DAY";
  for (size_t i = 0; i < 4; ++i) {
    char c = line[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != kDay[i]) return false;
  }
  return true;
}

bool IsListEnd(std::string_view line) { return line == "."; }

std::vector<tw::LogDate> RemoteLogDays(const std::vector<std::string>& names) {
  std::vector<tw::LogDate> days;
  for (const std::string& name : names) {
    tw::LogDate date;
    if (tw::ParseEventLogFileName(name, kRemoteLogPrefix, date)) days.push_back(date);
  }
  // Sorting newest first puts equal dates side by side, so unique drops the extra ones parsed from
  // different names.
  std::sort(days.begin(), days.end(), [](const tw::LogDate& a, const tw::LogDate& b) { return b < a; });
  days.erase(std::unique(days.begin(), days.end()), days.end());
  return days;
}
