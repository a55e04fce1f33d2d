// Clipboard and drop data under the archive viewer's format name, from any
// program: a block this process did not make is refused, whatever its
// bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "transferblock.h"

using namespace avwr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TransferBlock block;
  if (DecodeTransferBlock(bytes, block) == TransferCheck::Taken && 12 + 4 * block.indices.size() != size)
    __builtin_trap();
  static TransferRegistry registry;  // knows no copy
  MessageSource* source = nullptr;
  std::vector<ListedMessage> messages;
  if (registry.Take(bytes, source, messages) == TransferCheck::Taken || source || !messages.empty()) __builtin_trap();
  return 0;
}
