// The transfer block's bytes and the copies kept for a paste.
#include "transferblock.h"

#include <sys/random.h>

#include <cstring>
#include <random>

namespace avwr {

namespace {

// The head holds token, source number and count, four bytes each.
constexpr size_t kHead = 12;

uint32_t FreshToken() {
  uint32_t t = 0;
  // 0 is never used as a token; drawing repeats until it is nonzero.
  while (t == 0) {
    // When getrandom does not fill all four bytes, random_device is used for that draw.
    if (::getrandom(&t, sizeof t, 0) != static_cast<ssize_t>(sizeof t)) t = std::random_device{}();
  }
  return t;
}

// Values are written in the machine's byte order; Get reads through memcpy, so an unaligned offset
// is no problem.
void Put(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
uint32_t Get(const std::string& in, size_t at) {
  uint32_t v;
  std::memcpy(&v, in.data() + at, sizeof v);
  return v;
}

}  // namespace

std::string EncodeTransferBlock(const TransferBlock& block) {
  std::string out;
  Put(out, block.token);
  Put(out, block.sourceId);
  Put(out, static_cast<uint32_t>(block.indices.size()));
  for (uint32_t i : block.indices) Put(out, i);
  return out;
}

TransferCheck DecodeTransferBlock(const std::string& bytes, TransferBlock& block) {
  if (bytes.size() < kHead) return TransferCheck::WrongLength;
  const uint32_t n = Get(bytes, 8);
  // Both checks are needed: the bytes after the head must come in whole groups of four, and their
  // number must equal n. Example: 20 bytes leave 8, so n must be 2.
  if ((bytes.size() - kHead) / 4 != n || (bytes.size() - kHead) % 4 != 0) return TransferCheck::WrongLength;
  block.token = Get(bytes, 0);
  block.sourceId = Get(bytes, 4);
  block.indices.clear();
  for (uint32_t i = 0; i < n; ++i) block.indices.push_back(Get(bytes, kHead + 4 * i));
  return TransferCheck::Taken;
}

std::string TransferRegistry::Make(MessageSource& source, std::vector<ListedMessage> messages) {
  Kept kept;
  kept.token = FreshToken();
  kept.sourceId = source.id();
  TransferBlock block{kept.token, kept.sourceId, {}};
  for (const ListedMessage& m : messages) block.indices.push_back(static_cast<uint32_t>(m.index));
  kept.messages = std::move(messages);
  m_kept.push_back(std::move(kept));
  // Past eight kept copies the oldest is dropped, and a later paste of it gets ForeignToken.
  if (m_kept.size() > kTransfersKept) m_kept.erase(m_kept.begin());
  return EncodeTransferBlock(block);
}

TransferCheck TransferRegistry::Take(const std::string& bytes, MessageSource*& source,
                                     std::vector<ListedMessage>& messages) const {
  source = nullptr;
  messages.clear();
  TransferBlock block;
  TransferCheck check = DecodeTransferBlock(bytes, block);
  if (check != TransferCheck::Taken) return check;
  const Kept* kept = nullptr;
  for (const Kept& k : m_kept)
    if (k.token == block.token) kept = &k;
  if (!kept) return TransferCheck::ForeignToken;
  MessageSource* live = MessageSource::FindSource(block.sourceId);
  // The block's number must match the kept copy, and that source must still be alive.
  if (block.sourceId != kept->sourceId || !live) return TransferCheck::UnknownSource;
  if (block.indices.size() != kept->messages.size()) return TransferCheck::IndexOutOfRange;
  // Each index must match the kept message at the same position, so a block whose indices differ
  // is refused.
  for (size_t i = 0; i < block.indices.size(); ++i)
    if (block.indices[i] != static_cast<uint32_t>(kept->messages[i].index)) return TransferCheck::IndexOutOfRange;
  source = live;
  // The kept messages are handed out, not what the source's current listing holds at those
  // indices.
  messages = kept->messages;
  return TransferCheck::Taken;
}

MessageSource* TransferRegistry::SourceOf(const std::string& bytes) const {
  MessageSource* source = nullptr;
  std::vector<ListedMessage> messages;
  // SourceOf runs the full Take check and discards the messages.
  return Take(bytes, source, messages) == TransferCheck::Taken ? source : nullptr;
}

}  // namespace avwr
