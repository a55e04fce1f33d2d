// Chunk on arbitrary stored messages: the structure (with the default
// limits and with low ones), every header, body and word operation of
// every part, and the offsets and sizes each part reports; the message
// read in place in memory must give what the stream over it gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "chunk.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// What the walk saw of every part, for the comparison of the two sources.
std::string Walk(ChunkSource f, long size, const ChunkLimits& limits) {
  std::string seen;
  ChunkList parts;
  parts.push_back(std::make_unique<Chunk>(0, std::make_shared<ChunkLimits>(limits)));
  parts[0]->SetUserMacro(1, "macro");
  parts[0]->Parse(true, f, parts);
  Check(parts.size() <= static_cast<size_t>(limits.maxParts) || parts.size() == 1);
  for (auto& c : parts) {
    Check(c->Depth() <= limits.maxDepth);
    Check(c->Start() <= c->BodyStart() && c->BodyStart() <= c->End() && c->End() <= size);
    std::string v;
    c->HeaderValue(f, "CONTENT-TYPE", v);
    c->HeaderFieldName(f, 1, v);
    c->HeaderFieldValue(f, static_cast<int>(c->HeaderFieldCount()), v);
    c->ExpandMacros(f, v, "%%SUBJECT%% %%USER1%% %%");
    Check(c->HeaderText().size() == static_cast<size_t>(c->BodyStart() - c->Start()));
    c->CountHeaderWords(f);
    c->CountBodyWords(f);
    c->HeaderWordCount(f, "FROM");
    c->BodyWordCount(f, "FREE");
    c->WildcardMatchBody(f, "*free*");
    c->WildcardMatchRawBody(f, "_*=3D*");
    // Decoding shrinks, except uuencode lines short of their count, which
    // are padded (at most 63 bytes from a line of two characters).
    if (const std::string* body = c->DecodedBody())
      Check(body->size() <= 32 * static_cast<size_t>(c->End() - c->BodyStart()));
    Check(c->ReadRawBody(f).size() == static_cast<size_t>(c->End() - c->BodyStart()));
    Check(c->BodyWords().total() >= c->BodyWords().size());
    seen += std::to_string(c->Start()) + ' ' + std::to_string(c->BodyStart()) + ' ' + std::to_string(c->End()) + ' ' +
            std::to_string(c->Defects()) + ' ' + std::to_string(c->HeaderFieldCount()) + ' ' +
            std::to_string(c->HeaderWords().total()) + ' ' + std::to_string(c->BodyWords().total()) + ' ' +
            std::to_string(c->BodyWords().size()) + ' ' + v + '\n' + c->HeaderText();
    if (const std::string* body = c->DecodedBody()) seen += *body;
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string copy(reinterpret_cast<const char*>(data), size);
  FILE* f = fmemopen(copy.data(), copy.size(), "rb");
  if (!f) return 0;
  const ChunkSource inMemory{std::string_view(reinterpret_cast<const char*>(data), size)};
  for (const ChunkLimits& limits : {ChunkLimits{}, ChunkLimits{.maxDepth = 3, .maxParts = 8}})
    Check(Walk(f, static_cast<long>(size), limits) == Walk(inMemory, static_cast<long>(size), limits));
  std::fclose(f);
  return 0;
}
