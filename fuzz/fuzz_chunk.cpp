// Chunk on arbitrary stored messages: the structure (with the default
// limits and with low ones), every header, body and word operation of
// every part, and the offsets and sizes each part reports.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "chunk.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Walk(FILE* f, long size, const ChunkLimits& limits) {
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
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string copy(reinterpret_cast<const char*>(data), size);
  FILE* f = fmemopen(copy.data(), copy.size(), "rb");
  if (!f) return 0;
  Walk(f, static_cast<long>(size), ChunkLimits{});
  Walk(f, static_cast<long>(size), ChunkLimits{.maxDepth = 3, .maxParts = 8});
  std::fclose(f);
  return 0;
}
