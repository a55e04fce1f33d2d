// ParseAddress: the first address of an address header value, read up to
// the end of its logical line.
#include "mailaddress.h"

#include <cstring>
#include <string>

#include "eventlog.h"

namespace {

constexpr size_t kAddressMax = 158;

// End of the first logical line: the first CR not followed, after its LF,
// by a blank or a tab.
const char* LogicalEnd(const char* p) {
  for (; *p; ++p) {
    if (*p != '\r') continue;
    if (p[1] == '\n' && (p[2] == ' ' || p[2] == '\t')) continue;
    break;
  }
  return p;
}

bool Stops(unsigned char c) {
  return c == ' ' || c == '>' || c == ',' || c == ';' || c < 0x20 || c >= 0x80;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void LogParse(const std::string& address, const char* value, size_t lineLength) {
  CEventLog("utilities").LogEvent(LOG_DEBUG, "Parsing address, got %s from %.*s", address.c_str(),
                                  static_cast<int>(lineLength), value);
}

// The value is read only up to its logical end and never written: the
// results are those of cutting it there for the duration of the call.
// Gives the length of that logical line.
size_t ParseInto(const char* value, std::string& address) {
  const char* end = LogicalEnd(value);
  const char* p = value;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  const size_t left = end > p ? static_cast<size_t>(end - p) : 0;
  if (const void* lt = std::memchr(p, '<', left))
    p = static_cast<const char*>(lt) + 1;
  const char* stop = p;
  while (stop < end && static_cast<size_t>(stop - p) < kAddressMax && !Stops(static_cast<unsigned char>(*stop))) ++stop;
  address.reserve(address.size() + static_cast<size_t>(stop - p));
  for (; p < stop; ++p)
    if (!IsSpace(*p)) address += *p;
  const size_t lineLength = static_cast<size_t>(end - value);
  LogParse(address, value, lineLength);
  return lineLength;
}

// The rules' prelude parses the same From value once per rule: the last
// value a thread parsed (up to kRememberMax bytes) is kept with its address,
// and parsing it again gives the kept address and writes the same line.
constexpr size_t kRememberMax = 4096;

struct LastParse {
  bool valid = false;
  std::string value;
  std::string address;
  size_t lineLength = 0;
};

thread_local LastParse tLast;

}  // namespace

void ParseAddress(char* value, std::string& address) {
  try {
    address.clear();
    if (!value) return;
    LastParse& last = tLast;
    const size_t length = std::strlen(value);
    if (last.valid && length == last.value.size() && std::memcmp(value, last.value.data(), length) == 0) {
      address = last.address;
      LogParse(address, value, last.lineLength);
      return;
    }
    const size_t lineLength = ParseInto(value, address);
    last.valid = false;
    if (length > kRememberMax) return;
    last.value.assign(value, length);
    last.address = address;
    last.lineLength = lineLength;
    last.valid = true;
  } catch (...) {
    DebugX("utilities", __LINE__);
  }
}
