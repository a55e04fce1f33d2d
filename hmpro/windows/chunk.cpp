// Chunk: header block, MIME structure, header fields, words and macros.
// The body decoding is in chunkbody.cpp.
#include "chunk.h"

#include <cstdint>
#include <cstring>

#include "appvalues.h"
#include "chunk_internal.h"
#include "eventlog.h"
#include "platform/textfmt.h"
#include "storedform.h"
#include "textcase.h"
#include "utilities.h"

using chunk_internal::SpoolReader;

namespace {

// Trace lines of the "ChunkLogging" setting; %08x is the part's address.
void Trace(const char* format, const void* self) {
  if (!ChunkLogging) return;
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

}  // namespace

struct Chunk::ParseContext {
  FILE* stream;
  SpoolReader reader;
  ChunkList& parts;
  const ChunkLimits& limits;
  bool limitHit = false;
};

Chunk::Chunk(long start) : start_(start) { Trace("New chunk %08x", this); }

Chunk::~Chunk() { Trace("Deleting chunk %08x", this); }

// ---- header ----------------------------------------------------------

void Chunk::ParseHeader(FILE* stream) {
  if (headerParsed_) return;
  ReadHeader(stream, nullptr);
}

void Chunk::ReadHeader(FILE* stream, ParseContext* ctx) {
  headerParsed_ = true;
  Trace("Parsing header %08x", this);
  std::optional<SpoolReader> own;
  SpoolReader* reader;
  if (ctx) {
    reader = &ctx->reader;
    reader->Seek(start_);
  } else {
    reader = &own.emplace(stream, start_);
  }

  std::string name, value;
  bool pending = false;
  long bodyStart = -1;
  std::string_view line;
  while (reader->Next(line)) {
    if (tw::IsStoredEndLine(line)) {  // the body starts at that line
      bodyStart = reader->LineOffset();
      break;
    }
    headerText_.append(line);
    if (chunk_internal::IsBlankLine(line)) {
      bodyStart = reader->Offset();
      break;
    }
    if (std::memchr(line.data(), '\0', line.size())) defects_ |= kDefectNul;
    if (line[0] == ' ' || line[0] == '\t' || IsSpace(line[0])) {
      // A folded line continues the pending field: one blank, then the
      // line as it stands without its line end.
      if (pending) {
        value += ' ';
        value.append(chunk_internal::Chomp(line));
      }
      continue;
    }
    if (pending) headers_[name] = value;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      // Skipped; the field before it stays pending for folded lines.
      defects_ |= kDefectLineWithoutColon;
      continue;
    }
    name = tw::UpperCopy(line.substr(0, colon));
    std::string_view rest = chunk_internal::Chomp(line.substr(colon + 1));
    size_t lead = 0;
    while (lead < rest.size() && IsSpace(rest[lead])) ++lead;
    value.assign(rest.substr(lead));
    pending = true;
  }
  if (bodyStart < 0) {
    bodyStart = reader->Offset();
    defects_ |= kDefectHeaderAtEof;
  }
  if (pending) headers_[name] = value;
  bodyStart_ = bodyStart;
  ApplyUserMacros();
}

bool Chunk::HeaderValue(FILE* stream, const std::string& name, std::string& out) {
  try {
    ParseHeader(stream);
    auto it = headers_.find(name);
    if (it == headers_.end()) return false;
    out = it->second;
    return true;
  } catch (...) {
    DebugX("Chunk", __LINE__);
    return false;
  }
}

bool Chunk::HeaderFieldName(FILE* stream, int index, std::string& out) {
  ParseHeader(stream);
  if (index < 1 || static_cast<size_t>(index) > headers_.size()) return false;
  out = std::next(headers_.begin(), index - 1)->first;
  return true;
}

bool Chunk::HeaderFieldValue(FILE* stream, int index, std::string& out) {
  ParseHeader(stream);
  if (index < 1 || static_cast<size_t>(index) > headers_.size()) return false;
  out = std::next(headers_.begin(), index - 1)->second;
  return true;
}

// ---- user macros and templates ----------------------------------------

void Chunk::SetUserMacro(int number, const std::string& text) {
  if (number < 1 || number > 5) return;
  userMacros_[static_cast<size_t>(number - 1)] = text;
  headers_[tw::StrFormatC("USER%d", number)] = text;
}

void Chunk::ApplyUserMacros() {
  // A header field named USER1..USER5 in the message must not replace a
  // macro the rules set.
  for (size_t i = 0; i < userMacros_.size(); ++i)
    if (userMacros_[i]) headers_[tw::StrFormatC("USER%zu", i + 1)] = *userMacros_[i];
}

void Chunk::ExpandMacros(FILE* stream, std::string& out, std::string_view templ) {
  out.clear();
  try {
    ParseHeader(stream);
    size_t at = 0;
    while (at < templ.size()) {
      size_t open = templ.find("%%", at);
      if (open == std::string_view::npos) break;
      size_t close = templ.find("%%", open + 2);
      if (close == std::string_view::npos) break;  // copied with the rest
      out.append(templ.substr(at, open - at));
      auto it = headers_.find(tw::UpperCopy(templ.substr(open + 2, close - open - 2)));
      if (it != headers_.end()) out += it->second;
      at = close + 2;
    }
    if (at < templ.size()) out.append(templ.substr(at));
  } catch (...) {
    DebugX("Chunk", __LINE__);
  }
}

// ---- structure ---------------------------------------------------------

bool Chunk::Parse(bool recursive, FILE* stream, ChunkList& parts, const std::string& parentBoundary,
                  const ChunkLimits& limits) {
  Trace("Parsing chunk structure %08x", this);
  if (!recursive) {
    ParseHeader(stream);
    return true;
  }
  if (structureParsed_) return true;
  ParseContext ctx{stream, SpoolReader(stream, start_), parts, limits};
  bool finished = ParseStructure(ctx, parentBoundary);
  if (ctx.limitHit)
    CEventLog("Chunk").LogEvent(LOG_WARNING, "MIME structure beyond %d levels or %d parts read as body",
                                limits.maxDepth, limits.maxParts);
  return finished;
}

long Chunk::EndOffset(FILE* stream) {
  if (end_ < 0) end_ = chunk_internal::EndOfFile(stream);
  return end_;
}

bool Chunk::ParseStructure(ParseContext& ctx, const std::string& parentBoundary) {
  structureParsed_ = true;
  if (!headerParsed_) ReadHeader(ctx.stream, &ctx);
  SpoolReader& reader = ctx.reader;
  reader.Seek(bodyStart_);
  std::string_view line;

  std::string boundary;
  auto ct = headers_.find("CONTENT-TYPE");
  if (ct != headers_.end() && tw::WildcardMatch(ct->second, "*multipart/*"))
    boundary = BoundaryPrefix(ct->second);
  if (!boundary.empty() && depth_ >= ctx.limits.maxDepth) {
    readAsBody_ = true;
    defects_ |= kDefectDepthLimit;
    ctx.limitHit = true;
  } else if (!boundary.empty()) {
    bool found = false;
    while (!found && reader.Next(line)) found = StartsWith(line, boundary);  // the preamble
    if (!found) defects_ |= kDefectNoBoundaryLine;
    while (found) {
      long at = reader.Offset();
      if (!reader.Next(line)) break;  // the end of the file
      reader.Seek(at);
      if (static_cast<int>(ctx.parts.size()) >= ctx.limits.maxParts) {
        readAsBody_ = true;
        defects_ |= kDefectPartLimit;
        ctx.limitHit = true;
        break;
      }
      ctx.parts.push_back(std::make_unique<Chunk>(at));
      Chunk* part = ctx.parts.back().get();
      part->depth_ = depth_ + 1;
      if (part->ParseStructure(ctx, boundary)) break;
    }
  }

  if (parentBoundary.empty()) {
    end_ = chunk_internal::EndOfFile(ctx.stream);
    return true;
  }
  while (reader.Next(line)) {
    if (tw::IsStoredEndLine(line)) {
      // Every enclosing part ends at this line as well.
      end_ = reader.LineOffset();
      reader.Seek(end_);
      defects_ |= kDefectUnclosed;
      return true;
    }
    if (StartsWith(line, parentBoundary)) {
      end_ = reader.LineOffset();
      return StartsWith(line.substr(parentBoundary.size()), "--");
    }
  }
  end_ = reader.Offset();
  defects_ |= kDefectUnclosed;
  return true;
}

// ---- words -------------------------------------------------------------

void Chunk::CountHeaderWords(FILE* stream) {
  if (headerWordsDone_) return;
  try {
    ParseHeader(stream);
    headerWordsDone_ = true;
    if (headerText_.empty()) return;
    if (ChunkLogging) CEventLog().LogEvent(LOG_INFO, "Parsing header words");
    headerWords_.AddText(headerText_);
  } catch (...) {
    DebugX("Chunk", __LINE__);
  }
}

void Chunk::CountBodyWords(FILE* stream) {
  if (bodyWordsDone_) return;
  try {
    DecodeBody(stream);
    bodyWordsDone_ = true;
    if (!decoded_ || decoded_->empty()) return;
    Trace("Parsing body words %08x", this);
    bodyWords_.AddText(*decoded_);
  } catch (...) {
    DebugX("Chunk", __LINE__);
  }
}

int Chunk::HeaderWordCount(FILE* stream, std::string_view word) {
  try {
    CountHeaderWords(stream);
    return headerWords_.Count(word);
  } catch (...) {
    DebugX("Chunk", __LINE__);
    return 0;
  }
}

int Chunk::BodyWordCount(FILE* stream, std::string_view word) {
  try {
    CountBodyWords(stream);
    return bodyWords_.Count(word);
  } catch (...) {
    DebugX("Chunk", __LINE__);
    return 0;
  }
}
