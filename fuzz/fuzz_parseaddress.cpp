// ParseAddress on arbitrary address header values: no out-of-bounds
// access, the value unchanged, the address within its length limit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "mailaddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> value(new char[size + 1]);
  std::memcpy(value.get(), data, size);
  value[size] = '\0';
  std::string address;
  ParseAddress(value.get(), address);
  if (std::memcmp(value.get(), data, size) != 0 || value[size] != '\0') __builtin_trap();
  if (address.size() > 158) __builtin_trap();
  for (char c : address)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x80) __builtin_trap();
  return 0;
}
