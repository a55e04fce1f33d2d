// Chunk: one MIME part of a stored message (header lines, an empty line,
// the body; CR LF or LF line ends; a last line "." in spool files), read
// straight from the message in memory or from an open file. Part 1 starts
// at offset 0 and is the whole message; Parse finds the parts a multipart
// part holds, nested ones included. Each text and word table is read at
// most once per part and kept; the message is never owned: every
// operation is given its ChunkSource.
//
// Malformed mail is read, never refused: lines are read in pieces however
// long (a header line goes on across pieces; the header ends only at a
// real empty line), the header kept up to ChunkLimits::maxHeaderBytes, NUL bytes are ordinary bytes, a boundary that never comes ends the
// part at the end of the file, and structure beyond the nesting depth or
// part count of ChunkLimits stays in the body of the enclosing part.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunksource.h"
#include "chunkwords.h"
#include "headerfields.h"

// Boundary prefix ("--" and the parameter) kept at most, as the part
// reader always has.
inline constexpr size_t kBoundaryMax = 125;
// Nesting of multipart parts followed at most; deeper parts stay body.
// Bounds the recursion of Parse (each level is one stack frame).
inline constexpr int kChunkMaxDepth = 100;
// Entries of a message's parts list at most (part 1 included); further
// parts stay in the body of their parent. Bounds memory per message.
inline constexpr int kChunkMaxParts = 10'000;

// Bytes of a header block kept as its text (HeaderText, header words and
// matching) and read for its fields: real headers are a few kilobytes, and
// a megabyte is far beyond any a mail program writes; a hostile message
// with a header line of hundreds of megabytes must not be held whole.
// Past it the header is still read to its real empty line (where the body
// starts does not change), but nothing more of it is kept; the part gets
// kDefectHeaderCut.
inline constexpr size_t kChunkHeaderMax = 1024 * 1024;

// Bytes a part's table of body words may take. Text has few distinct
// words (a 70 MB text body a few megabytes of table), but the decoded bytes
// of a binary attachment split into millions of "words" whose table would
// take several times the body. Past it the part keeps no table, and each
// question about words counts the words it asks for in one pass over the
// decoded body (the same answers).
inline constexpr size_t kChunkWordTableMax = 32 * 1024 * 1024;

// How the parts of one message are read; every part of a message shares
// the one its part 1 was made with.
struct ChunkLimits {
  int maxDepth = kChunkMaxDepth;
  int maxParts = kChunkMaxParts;
  size_t maxHeaderBytes = kChunkHeaderMax;
  size_t maxWordTableBytes = kChunkWordTableMax;
  // "ChunkLogging": trace lines in the event log, and every decoded body
  // dumped into dumpFolder as "segment%08x.dat" (skipped when the folder
  // is empty or does not exist).
  bool logging = false;
  std::string dumpFolder;
};

// What a part met that the standards do not allow; each is read anyway.
enum ChunkDefect : unsigned {
  kDefectNone = 0,
  kDefectHeaderAtEof = 1u << 0,      // header block without its empty line
  kDefectLineWithoutColon = 1u << 1, // header line with neither ':' nor fold
  kDefectNul = 1u << 2,              // NUL byte in the header block
  kDefectNoBoundaryLine = 1u << 3,   // multipart whose boundary never comes
  kDefectUnclosed = 1u << 4,         // part ended by the end of the file
  kDefectDepthLimit = 1u << 5,       // nesting beyond maxDepth read as body
  kDefectPartLimit = 1u << 6,        // parts beyond maxParts read as body
  kDefectBadBase64 = 1u << 7,        // base64 left an incomplete group
  kDefectHeaderCut = 1u << 8,        // header block beyond maxHeaderBytes, not kept whole
};

class Chunk;
// The parts of a message in file order, part 1 first; a multipart part
// comes before the parts inside it.
using ChunkList = std::vector<std::unique_ptr<Chunk>>;

class Chunk {
 public:
  using HeaderMap = HeaderFields;  // byte order of names

  // A part that starts at the given offset; nothing is read yet. Without
  // limits, the defaults hold.
  explicit Chunk(long start, std::shared_ptr<const ChunkLimits> limits = nullptr);
  virtual ~Chunk();
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;

  // Reads the header; with recursive set, also the parts inside this part
  // (appended to parts) and, for a part with a parent boundary, where it
  // ends. True when the parent's list of parts is finished (always without
  // recursion and for part 1). A second recursive call appends nothing.
  bool Parse(bool recursive, ChunkSource source, ChunkList& parts, const std::string& parentBoundary = {});
  // Reads the header block once: fields (upper-case names, last occurrence
  // wins, folded lines joined with one blank), raw header text, body start.
  void ParseHeader(ChunkSource source);

  // The value of the field with the upper-case name; false when absent.
  bool HeaderValue(ChunkSource source, const std::string& name, std::string& out);
  // Name or value of the index-th map entry, from 1, in map order.
  bool HeaderFieldName(ChunkSource source, int index, std::string& out);
  bool HeaderFieldValue(ChunkSource source, int index, std::string& out);

  // Record the words of the raw header text / the decoded body (once).
  void CountHeaderWords(ChunkSource source);
  void CountBodyWords(ChunkSource source);
  // Occurrences of the word exactly as passed (recorded words are upper
  // case); counts the words first.
  int HeaderWordCount(ChunkSource source, std::string_view word);
  int BodyWordCount(ChunkSource source, std::string_view word);
  // The body words for a question about the given words (any range of
  // texts): the part's own table, or, when the body has more distinct
  // words than maxWordTableBytes allows, a table of the given words found
  // in the body, made in scratch. Either answers Count, Contains and the
  // walks over the given words alike.
  template <class Words>
  const ChunkWords& BodyWordsAmong(ChunkSource source, const Words& words, ChunkWords& scratch) {
    CountBodyWords(source);
    if (m_bodyWordTable != WordTable::TooMany) return m_bodyWords;
    scratch = ChunkWords();
    for (const auto& word : words) scratch.Choose(word);
    CountChosenBodyWords(scratch);
    return scratch;
  }
  // Whether the body had too many distinct words to keep their table
  // (BodyWords is then empty).
  bool BodyWordsTooMany() const { return m_bodyWordTable == WordTable::TooMany; }

  // Copies the template into out, replacing each %%NAME%% by the value of
  // header field NAME (upper-cased), or by nothing when there is none; an
  // unclosed %% is copied with the rest. Part 1 knows USER1..USER5.
  void ExpandMacros(ChunkSource source, std::string& out, std::string_view templ);

  // Decodes the body once (base64, quoted-printable, uuencode, otherwise
  // as it stands; markup removed from HTML and enriched text). A multipart
  // part has no decoded body.
  void DecodeBody(ChunkSource source);
  // WildcardMatch of the decoded body; false without one.
  bool WildcardMatchBody(ChunkSource source, const char* pattern);
  // WildcardMatch of the undecoded body.
  bool WildcardMatchRawBody(ChunkSource source, const char* pattern);

  // Forgets the decoded and raw body and the body words; the next
  // operation that needs them reads them again (the same bytes give the
  // same texts). The header stays.
  void ReleaseBody();

  // User macro 1..5: header map entry "USER%d"; other numbers do nothing.
  // A macro outlives a header field of the same name read later.
  void SetUserMacro(int number, const std::string& text);

  // Read access (valid once the operation that fills each has run).
  const std::string& HeaderText() const { return m_headerText; }
  const HeaderMap& Headers() const { return m_headers; }
  size_t HeaderFieldCount() const { return m_headers.size(); }
  const ChunkWords& HeaderWords() const { return m_headerWords; }
  // Empty when BodyWordsTooMany.
  const ChunkWords& BodyWords() const { return m_bodyWords; }
  // Decoded body, null when there is none (not decoded yet, or multipart).
  const std::string* DecodedBody() const { return m_decoded ? &*m_decoded : nullptr; }
  // Undecoded body, null until read (DecodeBody of a part left as it
  // stands, or WildcardMatchRawBody).
  const std::string* RawBody() const;
  // The raw body, read now when needed.
  const std::string& ReadRawBody(ChunkSource source);

  long Start() const { return m_start; }
  long BodyStart() const { return m_bodyStart; }
  // Where the part ends; -1 for "the end of the file" until known.
  long End() const { return m_end; }
  bool HeaderParsed() const { return m_headerParsed; }
  // Nesting depth: 0 for part 1.
  int Depth() const { return m_depth; }
  const ChunkLimits& Limits() const { return *m_limits; }
  // ChunkDefect bits met so far.
  unsigned Defects() const { return m_defects; }
  bool Malformed() const { return m_defects != kDefectNone; }

 private:
  struct ParseContext;
  enum class WordTable : unsigned char { NotCounted, Counted, TooMany };
  // Counts the chosen words of the table in the decoded body.
  void CountChosenBodyWords(ChunkWords& chosen);
  bool ParseStructure(ParseContext& ctx, const std::string& parentBoundary);
  void ReadHeader(ChunkSource source, ParseContext* ctx);
  long EndOffset(ChunkSource source);
  void ApplyUserMacros();
  void DumpSegment() const;

  std::shared_ptr<const ChunkLimits> m_limits;
  HeaderMap m_headers;
  long m_bodyStart = 0;
  long m_start;
  std::string m_headerText;
  std::optional<std::string> m_decoded;
  std::optional<std::string> m_raw;
  bool m_rawIsDecoded = false;  // raw body is the decoded text itself
  bool m_headerParsed = false;
  long m_end = -1;
  ChunkWords m_bodyWords;
  ChunkWords m_headerWords;
  bool m_headerWordsDone = false;
  WordTable m_bodyWordTable = WordTable::NotCounted;
  bool m_bodyDecoded = false;
  bool m_structureParsed = false;
  bool m_readAsBody = false;  // structure past a limit: body as it stands
  int m_depth = 0;
  unsigned m_defects = kDefectNone;
  std::array<std::optional<std::string>, 5> m_userMacros;
};
