// The data a Copy or a drag carries, under the clipboard format "Tarnwick
// Message Manipulator": 12 + 4 x n bytes, in the machine's byte order:
//   0   a token of the copy that made it (random, never an address)
//   4   the number of the source that holds the messages
//   8   n, the number of messages
//   12  the index of each message in that source, in list order
// The copy keeps what it named (the messages themselves, not just their
// indices) in the process that made it; a block is taken only when that
// process is this one and the copy is one it still knows, so data another
// program offers under the same format name is refused, and a paste after
// the list changed copies what was copied, never what the same indices
// name now.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messagesource.h"

namespace avwr {

inline constexpr const char* kTransferFormatName = "Tarnwick Message Manipulator";
// Copies the process keeps for a later paste.
inline constexpr size_t kTransfersKept = 8;

struct TransferBlock {
  uint32_t token = 0;
  uint32_t sourceId = 0;
  std::vector<uint32_t> indices;
};

enum class TransferCheck { Taken, WrongLength, ForeignToken, UnknownSource, IndexOutOfRange };

// The bytes of a block, and a block from bytes (only its layout checked).
std::string EncodeTransferBlock(const TransferBlock& block);
TransferCheck DecodeTransferBlock(const std::string& bytes, TransferBlock& block);

// The copies this process made.
class TransferRegistry {
 public:
  // A block for the messages of source (as its list shows them), kept for
  // a later Take.
  std::string Make(MessageSource& source, std::vector<ListedMessage> messages);
  // The source and messages of a block this registry made; anything else
  // is refused with the reason.
  TransferCheck Take(const std::string& bytes, MessageSource*& source, std::vector<ListedMessage>& messages) const;
  // The source a block names, when it is one of ours (for the Paste and
  // drop states); null otherwise.
  MessageSource* SourceOf(const std::string& bytes) const;

 private:
  struct Kept {
    uint32_t token = 0;
    uint32_t sourceId = 0;
    std::vector<ListedMessage> messages;
  };
  std::vector<Kept> m_kept;
};

}  // namespace avwr
