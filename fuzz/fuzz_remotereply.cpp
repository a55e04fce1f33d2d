// The log viewer's reading of a remote log service's lines on arbitrary
// bytes: the greeting's stamp, the SEND size, "+DAY", the LIST names.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "remoteprotocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exactly sized copy, so any read past the end shows.
  std::unique_ptr<char[]> bytes(new char[size]);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(data[i]);
  std::string_view text(bytes.get(), size);

  ChallengeStamp stamp = ParseChallengeStamp(text);
  if (stamp.kind == StampKind::Found) {
    if (stamp.stamp.size() < 2 || stamp.stamp.size() > kMaxStampLength || stamp.stamp.front() != '<' ||
        stamp.stamp.back() != '>' || text.find(stamp.stamp) == std::string_view::npos)
      __builtin_trap();
    if (AuthCommand(stamp.stamp, text).size() != 5 + 32) __builtin_trap();
  } else if (!stamp.stamp.empty()) {
    __builtin_trap();
  }
  uint32_t sent = ParseSendSize(text);
  if (text.size() < 5 && sent != 0) __builtin_trap();
  IsDayNotice(text);
  LoginAccepted(text);

  // The bytes as LIST lines: every day found is a real date, and the name
  // the client asks for is built from it alone.
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    names.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (const tw::LogDate& d : RemoteLogDays(names)) {
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) __builtin_trap();
    std::string send = SendCommand(d, 1);
    if (send.find('/') != std::string::npos || send.find("..") != std::string::npos) __builtin_trap();
  }
  return 0;
}
