// getdate and getm on arbitrary "Date:" header values.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "maildate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exactly sized copy, so any read past the NUL shows.
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  text[size] = '\0';
  getdate(text.get());
  int m = getm(text.get());
  if (m < -1 || m > 11) __builtin_trap();
  return 0;
}
