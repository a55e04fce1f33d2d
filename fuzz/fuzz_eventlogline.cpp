// The event log's line reader and day-file names on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "eventlogreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exactly sized copy, so any read past the end shows.
  std::unique_ptr<char[]> bytes(new char[size]);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(data[i]);
  std::string_view line(bytes.get(), size);
  tw::EventLogLine parsed;
  if (tw::ParseEventLogLine(line, parsed)) {
    if (parsed.hour > 99 || parsed.minute > 99 || parsed.second > 99) __builtin_trap();
    if (parsed.message.data() < line.data() || parsed.message.data() + parsed.message.size() > line.data() + size)
      __builtin_trap();
    if (tw::EventLevelLetter(line) != parsed.letter) __builtin_trap();
  }
  tw::LogDate date;
  if (tw::ParseEventLogFileName(line, "hm", date) && (date.month < 1 || date.month > 12 || date.day < 1))
    __builtin_trap();
  return 0;
}
