// Chunk: header block, MIME structure, header fields, words and macros.
// The body decoding is in chunkbody.cpp.
#include "chunk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "chunk_internal.h"
#include "eventlog.h"
#include "platform/textfmt.h"
#include "storedform.h"
#include "textcase.h"
#include "utilities.h"

using chunk_internal::SpoolReader;

namespace {

// Trace lines of the "ChunkLogging" setting; %08x is the part's address.
void Trace(const char* format, const Chunk* self) {
  if (!self->Limits().logging) return;
  CEventLog().LogEvent(LOG_INFO, format, static_cast<unsigned>(reinterpret_cast<uintptr_t>(self)));
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// "--" and the boundary parameter of a Content-Type value: after an opening
// double quote up to the next one, otherwise up to white space, ";" or the
// end; kBoundaryMax characters at most. Empty without "boundary=".
std::string BoundaryPrefix(const std::string& contentType) {
  const char* at = stristr(contentType.c_str(), "boundary=");
  if (!at) return {};
  at += 9;
  while (*at == ' ' || *at == '\t') ++at;  // "boundary= x" is seen in the wild
  const char* end = contentType.c_str() + std::strlen(contentType.c_str());
  const char* stop;
  if (*at == '"') {
    ++at;
    stop = static_cast<const char*>(std::memchr(at, '"', static_cast<size_t>(end - at)));
    if (!stop) stop = end;
  } else {
    stop = at;
    while (stop < end && !IsSpace(*stop) && *stop != ';') ++stop;
  }
  if (stop == at) return {};  // an empty parameter is no boundary
  std::string prefix = "--";
  prefix.append(at, static_cast<size_t>(stop - at));
  if (prefix.size() > kBoundaryMax) prefix.resize(kBoundaryMax);
  return prefix;
}

bool StartsWith(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && std::memcmp(line.data(), prefix.data(), prefix.size()) == 0;
}

// The limits of a part made without any (one shared instance).
std::shared_ptr<const ChunkLimits> DefaultLimits() {
  static const auto defaults = std::make_shared<const ChunkLimits>();
  return defaults;
}

}  // namespace

struct Chunk::ParseContext {
  ChunkSource source;
  SpoolReader reader;
  ChunkList& parts;
  bool limitHit = false;
};

Chunk::Chunk(long start, std::shared_ptr<const ChunkLimits> limits)
    : m_limits(limits ? std::move(limits) : DefaultLimits()), m_start(start) {
  Trace("New chunk %08x", this);
}

Chunk::~Chunk() { Trace("Deleting chunk %08x", this); }

// ---- header ----------------------------------------------------------

void Chunk::ParseHeader(ChunkSource source) {
  if (m_headerParsed) return;
  ReadHeader(source, nullptr);
}

void Chunk::ReadHeader(ChunkSource source, ParseContext* ctx) {
  m_headerParsed = true;
  Trace("Parsing header %08x", this);
  std::optional<SpoolReader> own;
  SpoolReader* reader;
  if (ctx) {
    reader = &ctx->reader;
    reader->Seek(m_start);
  } else {
    reader = &own.emplace(source, m_start);
  }

  // The header is read in pieces (SpoolReader::NextPiece), so a line of
  // any length costs one piece of memory; its text and fields are taken
  // from the first maxHeaderBytes of the block only.
  // In memory the pieces lie one after the other in the message, so the
  // kept text is taken with one copy at the end (no growing as it comes),
  // and the block is searched for NUL bytes in one pass.
  const size_t keepMax = m_limits->maxHeaderBytes;
  const bool inMemory = source.InMemory();
  const char* blockStart = nullptr;
  const char* blockEnd = nullptr;
  size_t keptBytes = 0;
  std::string name, value;
  bool pending = false;
  bool extending = false;  // the pieces of this line go on the pending value
  long bodyStart = -1;
  std::string_view piece;
  bool lineStart = true;
  while (reader->NextPiece(piece, lineStart)) {
    if (inMemory) {
      if (!blockStart) blockStart = piece.data();
      blockEnd = piece.data() + piece.size();
    }
    if (lineStart && tw::IsStoredEndLine(piece)) {  // the body starts at that line
      bodyStart = reader->LineOffset();
      break;
    }
    size_t room = keepMax > keptBytes ? keepMax - keptBytes : 0;
    std::string_view kept = piece.substr(0, std::min(room, piece.size()));
    if (!inMemory) m_headerText.append(kept);
    keptBytes += kept.size();
    if (kept.size() < piece.size()) m_defects |= kDefectHeaderCut;
    if (lineStart && chunk_internal::IsBlankLine(piece)) {
      bodyStart = reader->Offset();
      break;
    }
    if (!inMemory && std::memchr(piece.data(), '\0', piece.size())) m_defects |= kDefectNul;
    if (!lineStart) {
      // The same line goes on.
      if (extending) value.append(chunk_internal::Chomp(kept));
      continue;
    }
    extending = false;
    if (kept.empty()) continue;  // beyond what is kept: read past only
    if (kept[0] == ' ' || kept[0] == '\t' || IsSpace(kept[0])) {
      // A folded line continues the pending field: one blank, then the
      // line as it stands without its line end.
      if (pending) {
        value += ' ';
        value.append(chunk_internal::Chomp(kept));
        extending = true;
      }
      continue;
    }
    size_t colon = kept.find(':');
    if (colon == std::string_view::npos) {
      // Skipped; the field before it stays pending for folded lines. (A
      // name longer than a piece counts as no name.)
      if (pending) m_headers.Add(name, value);
      m_defects |= kDefectLineWithoutColon;
      continue;
    }
    // A new field: the pending one is stored for good (moved, not copied).
    if (pending) m_headers.Add(std::move(name), std::move(value));
    name.assign(kept.substr(0, colon));
    for (char& c : name) c = tw::UpperC(c);
    std::string_view rest = chunk_internal::Chomp(kept.substr(colon + 1));
    size_t lead = 0;
    while (lead < rest.size() && IsSpace(rest[lead])) ++lead;
    value.assign(rest.substr(lead));
    pending = true;
    extending = true;
  }
  if (blockStart) {
    m_headerText.assign(blockStart, keptBytes);
    // The line the header ends at (empty, or the stored end line) holds no NUL.
    if (std::memchr(blockStart, '\0', static_cast<size_t>(blockEnd - blockStart))) m_defects |= kDefectNul;
  }
  if (bodyStart < 0) {
    bodyStart = reader->Offset();
    m_defects |= kDefectHeaderAtEof;
  }
  if (pending) m_headers.Add(std::move(name), std::move(value));
  m_headers.Settle();
  m_bodyStart = bodyStart;
  ApplyUserMacros();
}

bool Chunk::HeaderValue(ChunkSource source, const std::string& name, std::string& out) {
  try {
    ParseHeader(source);
    auto it = m_headers.find(name);
    if (it == m_headers.end()) return false;
    out = it->second;
    return true;
  } catch (...) {
    DebugX("Chunk", __LINE__);
    return false;
  }
}

bool Chunk::HeaderFieldName(ChunkSource source, int index, std::string& out) {
  ParseHeader(source);
  if (index < 1 || static_cast<size_t>(index) > m_headers.size()) return false;
  out = std::next(m_headers.begin(), index - 1)->first;
  return true;
}

bool Chunk::HeaderFieldValue(ChunkSource source, int index, std::string& out) {
  ParseHeader(source);
  if (index < 1 || static_cast<size_t>(index) > m_headers.size()) return false;
  out = std::next(m_headers.begin(), index - 1)->second;
  return true;
}

// ---- user macros and templates ----------------------------------------

namespace {

// "USER1" to "USER5": the header field name of a user macro (number 1 to 5).
std::string_view UserMacroName(size_t number) {
  static constexpr std::string_view kNames[] = {"USER1", "USER2", "USER3", "USER4", "USER5"};
  return kNames[number - 1];
}

}  // namespace

void Chunk::SetUserMacro(int number, const std::string& text) {
  if (number < 1 || number > 5) return;
  m_userMacros[static_cast<size_t>(number - 1)] = text;
  m_headers[UserMacroName(static_cast<size_t>(number))] = text;
}

void Chunk::ApplyUserMacros() {
  // A header field named USER1..USER5 in the message must not replace a
  // macro the rules set.
  for (size_t i = 0; i < m_userMacros.size(); ++i)
    if (m_userMacros[i]) m_headers[UserMacroName(i + 1)] = *m_userMacros[i];
}

void Chunk::ExpandMacros(ChunkSource source, std::string& out, std::string_view templ) {
  out.clear();
  try {
    ParseHeader(source);
    size_t at = 0;
    while (at < templ.size()) {
      size_t open = templ.find("%%", at);
      if (open == std::string_view::npos) break;
      size_t close = templ.find("%%", open + 2);
      if (close == std::string_view::npos) break;  // copied with the rest
      out.append(templ.substr(at, open - at));
      auto it = m_headers.find(tw::UpperCopy(templ.substr(open + 2, close - open - 2)));
      if (it != m_headers.end()) out += it->second;
      at = close + 2;
    }
    if (at < templ.size()) out.append(templ.substr(at));
  } catch (...) {
    DebugX("Chunk", __LINE__);
  }
}

// ---- structure ---------------------------------------------------------

bool Chunk::Parse(bool recursive, ChunkSource source, ChunkList& parts, const std::string& parentBoundary) {
  Trace("Parsing chunk structure %08x", this);
  if (!recursive) {
    ParseHeader(source);
    return true;
  }
  if (m_structureParsed) return true;
  ParseContext ctx{source, SpoolReader(source, m_start), parts};
  bool finished = ParseStructure(ctx, parentBoundary);
  if (ctx.limitHit)
    CEventLog("Chunk").LogEvent(LOG_WARNING, "MIME structure beyond %d levels or %d parts read as body",
                                m_limits->maxDepth, m_limits->maxParts);
  return finished;
}

long Chunk::EndOffset(ChunkSource source) {
  if (m_end < 0) m_end = chunk_internal::EndOfFile(source);
  return m_end;
}

bool Chunk::ParseStructure(ParseContext& ctx, const std::string& parentBoundary) {
  m_structureParsed = true;
  if (!m_headerParsed) ReadHeader(ctx.source, &ctx);
  SpoolReader& reader = ctx.reader;
  reader.Seek(m_bodyStart);
  std::string_view line;

  std::string boundary;
  auto ct = m_headers.find("CONTENT-TYPE");
  if (ct != m_headers.end() && tw::WildcardMatch(ct->second, "*multipart/*"))
    boundary = BoundaryPrefix(ct->second);
  if (!boundary.empty() && m_depth >= m_limits->maxDepth) {
    m_readAsBody = true;
    m_defects |= kDefectDepthLimit;
    ctx.limitHit = true;
  } else if (!boundary.empty()) {
    // Lines are read in pieces here too; only a piece that begins a line
    // can be a boundary line (its prefix is far shorter than a piece).
    bool found = false;
    bool lineStart = true;
    while (!found && reader.NextPiece(line, lineStart)) found = lineStart && StartsWith(line, boundary);  // the preamble
    if (!found) m_defects |= kDefectNoBoundaryLine;
    reader.SkipRestOfLine();
    while (found) {
      long at = reader.Offset();
      if (!reader.NextPiece(line, lineStart)) break;  // the end of the file
      reader.Seek(at);
      if (static_cast<int>(ctx.parts.size()) >= m_limits->maxParts) {
        m_readAsBody = true;
        m_defects |= kDefectPartLimit;
        ctx.limitHit = true;
        break;
      }
      ctx.parts.push_back(std::make_unique<Chunk>(at, m_limits));
      Chunk* part = ctx.parts.back().get();
      part->m_depth = m_depth + 1;
      if (part->ParseStructure(ctx, boundary)) break;
    }
  }

  if (parentBoundary.empty()) {
    m_end = chunk_internal::EndOfFile(ctx.source);
    return true;
  }
  bool lineStart = true;
  while (reader.NextPiece(line, lineStart)) {
    if (!lineStart) continue;
    if (tw::IsStoredEndLine(line)) {
      // Every enclosing part ends at this line as well.
      m_end = reader.LineOffset();
      reader.Seek(m_end);
      m_defects |= kDefectUnclosed;
      return true;
    }
    if (StartsWith(line, parentBoundary)) {
      m_end = reader.LineOffset();
      bool last = StartsWith(line.substr(parentBoundary.size()), "--");
      reader.SkipRestOfLine();  // the next part starts after the boundary line
      return last;
    }
  }
  m_end = reader.Offset();
  m_defects |= kDefectUnclosed;
  return true;
}

// ---- words -------------------------------------------------------------

void Chunk::CountHeaderWords(ChunkSource source) {
  if (m_headerWordsDone) return;
  try {
    ParseHeader(source);
    m_headerWordsDone = true;
    if (m_headerText.empty()) return;
    if (m_limits->logging) CEventLog().LogEvent(LOG_INFO, "Parsing header words");
    m_headerWords.AddText(m_headerText);
  } catch (...) {
    DebugX("Chunk", __LINE__);
  }
}

void Chunk::CountBodyWords(ChunkSource source) {
  if (m_bodyWordTable != WordTable::NotCounted) return;
  try {
    DecodeBody(source);
    m_bodyWordTable = WordTable::Counted;
    if (!m_decoded || m_decoded->empty()) return;
    Trace("Parsing body words %08x", this);
    if (!m_bodyWords.AddText(*m_decoded, m_limits->maxWordTableBytes)) m_bodyWordTable = WordTable::TooMany;
  } catch (...) {
    DebugX("Chunk", __LINE__);
  }
}

void Chunk::CountChosenBodyWords(ChunkWords& chosen) {
  if (m_decoded && !m_decoded->empty()) chosen.AddText(*m_decoded);
}

int Chunk::HeaderWordCount(ChunkSource source, std::string_view word) {
  try {
    CountHeaderWords(source);
    return m_headerWords.Count(word);
  } catch (...) {
    DebugX("Chunk", __LINE__);
    return 0;
  }
}

int Chunk::BodyWordCount(ChunkSource source, std::string_view word) {
  try {
    ChunkWords scratch;
    return BodyWordsAmong(source, std::array<std::string_view, 1>{word}, scratch).Count(word);
  } catch (...) {
    DebugX("Chunk", __LINE__);
    return 0;
  }
}
