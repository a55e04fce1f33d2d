// Chunk: decoded and raw bodies, markup removal, body matching and the
// segment dump files of "ChunkLogging".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "chunk.h"
#include "chunk_internal.h"
#include "dataroots.h"
#include "eventlog.h"
#include "mime64.h"
#include "platform/fsops.h"
#include "platform/paths.h"
#include "storedform.h"
#include "textcase.h"
#include "utilities.h"

using tw::ContainsNoCase;
using chunk_internal::SpoolReader;

namespace {


// Room for the most a decoder makes of [from, to) (num / den of its
// bytes), taken once: growing the text by doubling would hold the old and
// the new buffer together, twice the body. Room the decoder leaves unused
// is never touched, so it costs address space only.
void ReserveDecoded(std::string& out, long from, long to, size_t num, size_t den) {
  if (to > from) out.reserve(static_cast<size_t>(to - from) / den * num + num + 3);
}

// Lines of the body, [from, to): each line as the reader gives it, cut at
// `to` should one run past it.
template <typename Fn>
void ForEachLine(ChunkSource source, long from, long to, Fn&& fn) {
  SpoolReader reader(source, from);
  std::string_view line;
  while (reader.LineOffset() < to && reader.Next(line)) {
    long at = reader.LineOffset();
    if (at >= to) break;
    if (at + static_cast<long>(line.size()) > to) line = line.substr(0, static_cast<size_t>(to - at));
    if (!fn(line)) break;
  }
}

// Bytes [from, to) of the message in blocks of at most kBlockBytes, so a
// body of any size costs one block of memory (in memory, none: the blocks
// are views of the message). Each call of fn gets the bytes it left over
// last time (the count it returned) followed by the next block, and
// whether the range ends with them; it answers how many bytes at the end
// it leaves for the next call, or kStop to stop.
constexpr size_t kBlockBytes = 256 * 1024;
constexpr size_t kStop = static_cast<size_t>(-1);

template <typename Fn>
void ForEachBlock(ChunkSource source, long from, long to, Fn&& fn) {
  if (source.InMemory()) {
    // The same blocks a stream gives, where the bytes already are: the
    // bytes left over lie just before the next block.
    const std::string_view text = source.Text();
    if (to <= from || from < 0 || static_cast<size_t>(from) > text.size()) return;
    size_t at = static_cast<size_t>(from);
    size_t left = static_cast<size_t>(to - from);
    size_t kept = 0;
    while (left > 0) {
      size_t want = std::min(left, kBlockBytes);
      size_t got = std::min(want, text.size() - at);
      left = got < want ? 0 : left - got;
      size_t have = kept + got;
      size_t keep = fn(text.substr(at - kept, have), left == 0);
      at += got;
      if (keep == kStop || left == 0) return;
      kept = std::min(keep, have);
    }
    return;
  }
  FILE* stream = source.Stream();
  if (to <= from || fseek(stream, from, SEEK_SET) != 0) return;
  size_t left = static_cast<size_t>(to - from);
  std::string buf;
  size_t kept = 0;
  while (left > 0) {
    size_t want = std::min(left, kBlockBytes);
    buf.resize(kept + want);
    size_t got = fread(buf.data() + kept, 1, want, stream);
    left = got < want ? 0 : left - got;
    size_t have = kept + got;
    size_t keep = fn(std::string_view(buf.data(), have), left == 0);
    if (keep == kStop || left == 0) return;
    keep = std::min(keep, have);
    std::memmove(buf.data(), buf.data() + have - keep, keep);
    kept = keep;
  }
}

struct Base64Table {
  signed char value[256];
  constexpr Base64Table() : value() {
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
};
constexpr Base64Table kBase64;

// base64: the alphabet characters in groups of four, whatever the lines
// (line ends, NUL bytes and other bytes are skipped), so lines of any
// length decode to the right bytes. A "=" that pads a group (after two or
// three characters of it) ends the data: what follows (a list footer,
// say) is not base64. A last group of two or three characters gives its
// one or two bytes; one alone is incomplete.
std::string DecodeBase64(ChunkSource source, long from, long to, bool& incomplete) {
  std::string out;
  ReserveDecoded(out, from, to, 3, 4);
  uint32_t acc = 0;
  int have = 0;  // characters of the current group of four
  ForEachBlock(source, from, to, [&](std::string_view block, bool) -> size_t {
    size_t at = out.size();
    out.resize(at + block.size() / 4 * 3 + 3);
    char* w = out.data() + at;
    bool done = false;
    for (unsigned char c : block) {
      int v = kBase64.value[c];
      if (v < 0) {
        if (c == '=' && have >= 2) {
          done = true;
          break;
        }
        continue;
      }
      acc = acc << 6 | static_cast<uint32_t>(v);
      if (++have == 4) {
        w[0] = static_cast<char>(acc >> 16);
        w[1] = static_cast<char>(acc >> 8);
        w[2] = static_cast<char>(acc);
        w += 3;
        have = 0;
        acc = 0;
      }
    }
    out.resize(static_cast<size_t>(w - out.data()));
    return done ? kStop : 0;
  });
  if (have >= 2) out += static_cast<char>(acc >> (6 * have - 8));
  if (have == 3) out += static_cast<char>(acc >> 2);
  incomplete = have == 1;
  return out;
}

// quoted-printable: "=" and a line end is dropped, "=" and two hex digits
// is that byte, any other "=" stays with the character after it.
std::string DecodeQuotedPrintable(ChunkSource source, long from, long to) {
  std::string out;
  ReserveDecoded(out, from, to, 1, 1);
  ForEachBlock(source, from, to, [&](std::string_view text, bool atEnd) -> size_t {
    size_t i = 0;
    while (i < text.size()) {
      size_t eq = text.find('=', i);
      if (eq == std::string_view::npos) {
        out.append(text.substr(i));
        return 0;
      }
      out.append(text.substr(i, eq - i));
      std::string_view rest = text.substr(eq + 1);
      // What follows the "=" may be in the next block.
      if (!atEnd && rest.size() < 2) return text.size() - eq;
      if (rest.substr(0, 2) == "\r\n") {
        i = eq + 3;
      } else if (rest.substr(0, 1) == "\n") {
        i = eq + 2;
      } else if (rest.size() >= 2 && tw::HexDigitValue(rest[0]) >= 0 && tw::HexDigitValue(rest[1]) >= 0) {
        out += static_cast<char>(tw::HexDigitValue(rest[0]) * 16 + tw::HexDigitValue(rest[1]));
        i = eq + 3;
      } else if (!rest.empty()) {
        out += '=';
        out += rest[0];
        i = eq + 2;
      } else {
        out += '=';
        i = eq + 1;
      }
    }
    return 0;
  });
  return out;
}

// uuencode: the lines after "begin " up to "end" (or the end-of-message
// line); false when no "begin " line comes (the body then stands as it
// is).
bool DecodeUuencode(ChunkSource source, long from, long to, std::string& out) {
  bool begun = false;
  std::string piece;
  char bytes[kUUDecodeMax];
  ForEachLine(source, from, to, [&](std::string_view line) {
    if (!begun) {
      begun = line.substr(0, 6) == "begin ";
      if (begun) ReserveDecoded(out, from, to, 3, 4);
      return true;
    }
    if (tw::IsStoredEndLine(line)) return false;
    std::string_view text = chunk_internal::Chomp(line);
    if (text.substr(0, 3) == "end" && (text.size() == 3 || text[3] == ' ' || text[3] == '\t')) return false;
    if (text.empty() || text.find('\0') != std::string_view::npos) return true;
    piece.assign(text);
    int n = UUDecodeLine(piece.c_str(), bytes);
    if (n == 0) {
      // Some encoders drop the trailing blanks that stand for zero bits.
      unsigned count = static_cast<unsigned char>(piece[0]) - 0x20u;
      size_t need = 1 + 4 * ((count + 2) / 3);
      if (count > 0 && count < 64 && piece.size() > 1 && piece.size() < need) {
        piece.resize(need, ' ');
        n = UUDecodeLine(piece.c_str(), bytes);
      }
    }
    out.append(bytes, static_cast<size_t>(n > 0 ? n : 0));
    return true;
  });
  return begun;
}

bool IsUuencoding(const std::string& encoding) {
  return ContainsNoCase(encoding, "uuencode") || ContainsNoCase(encoding, "x-uue") ||
         chunk_internal::Chomp(encoding) == "uue";
}

// The length of the tag at the start of rest when it is one of "<br>",
// "<td>", "</td>", "<p>", "<li>", "<hr>" (either case), else 0.
size_t BlankTagAt(std::string_view rest) {
  auto lower = [&rest](size_t i) -> char {
    if (i >= rest.size()) return '\0';  // never part of a tag
    char c = rest[i];
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  switch (lower(1)) {
    case 'b': return lower(2) == 'r' && lower(3) == '>' ? 4 : 0;
    case 't': return lower(2) == 'd' && lower(3) == '>' ? 4 : 0;
    case '/': return lower(2) == 't' && lower(3) == 'd' && lower(4) == '>' ? 5 : 0;
    case 'p': return lower(2) == '>' ? 3 : 0;
    case 'l': return lower(2) == 'i' && lower(3) == '>' ? 4 : 0;
    case 'h': return lower(2) == 'r' && lower(3) == '>' ? 4 : 0;
    default: return 0;
  }
}

// Markup of HTML and enriched text removed in place: line-break and cell
// tags give one blank, every other tag goes up to its ">" (without one,
// the rest of the text goes).
void StripMarkup(std::string& text) {
  size_t w = 0;
  size_t r = 0;
  const size_t n = text.size();
  while (r < n) {
    const char* lt = static_cast<const char*>(std::memchr(text.data() + r, '<', n - r));
    size_t stop = lt ? static_cast<size_t>(lt - text.data()) : n;
    if (w != r) std::memmove(text.data() + w, text.data() + r, stop - r);
    w += stop - r;
    r = stop;
    if (r == n) break;
    size_t tag = BlankTagAt(std::string_view(text.data() + r, n - r));
    if (tag) {
      text[w++] = ' ';
      r += tag;
      continue;
    }
    const char* gt = static_cast<const char*>(std::memchr(text.data() + r, '>', n - r));
    r = gt ? static_cast<size_t>(gt - text.data()) + 1 : n;
  }
  text.resize(w);
}

}  // namespace

void Chunk::DecodeBody(ChunkSource source) {
  if (m_bodyDecoded) return;
  ParseHeader(source);
  m_bodyDecoded = true;
  static const std::string kAbsent;
  auto field = [this](const char* name) -> const std::string& {
    auto it = m_headers.find(name);
    return it == m_headers.end() ? kAbsent : it->second;
  };
  const std::string& type = field("CONTENT-TYPE");
  const std::string& encoding = field("CONTENT-TRANSFER-ENCODING");
  if (ContainsNoCase(type, "multipart") && !m_readAsBody) return;
  if (m_limits->logging)
    CEventLog().LogEvent(LOG_INFO, "Decoding chunk body %08x",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));

  const long from = m_bodyStart;
  const long to = EndOffset(source);
  std::string uu;
  if (m_readAsBody) {
    m_decoded = chunk_internal::ReadRange(source, from, to);
    m_rawIsDecoded = true;
  } else if (ContainsNoCase(encoding, "base64")) {
    bool incomplete = false;
    m_decoded = DecodeBase64(source, from, to, incomplete);
    if (incomplete) m_defects |= kDefectBadBase64;
  } else if (ContainsNoCase(encoding, "quoted-printable")) {
    m_decoded = DecodeQuotedPrintable(source, from, to);
  } else if (IsUuencoding(encoding) && DecodeUuencode(source, from, to, uu)) {
    m_decoded = std::move(uu);
  } else {
    m_decoded = chunk_internal::ReadRange(source, from, to);
    m_rawIsDecoded = true;
  }

  if (ContainsNoCase(type, "text/html") || ContainsNoCase(type, "text/enriched")) {
    // The markup goes from the decoded text; the raw body stays in the
    // message (ReadRawBody reads it again when asked).
    m_rawIsDecoded = false;
    StripMarkup(*m_decoded);
  }
  if (m_limits->logging) DumpSegment();
}

void Chunk::DumpSegment() const {
  if (m_limits->dumpFolder.empty()) return;
  int id = GetNextId();
  if (id < 0) return;
  std::string path;
  if (!tw::FormatPath(path, "%s/segment%08x.dat", m_limits->dumpFolder.c_str(), static_cast<unsigned>(id))) return;
  tw::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return;  // a file that cannot be made is skipped
  tw::WriteAll(fd.get(), m_decoded->data(), m_decoded->size());
}

void Chunk::ReleaseBody() {
  m_decoded.reset();
  m_raw.reset();
  m_rawIsDecoded = false;
  m_bodyDecoded = false;
  m_bodyWords = ChunkWords();
  m_bodyWordTable = WordTable::NotCounted;
}

const std::string* Chunk::RawBody() const {
  if (m_rawIsDecoded) return m_decoded ? &*m_decoded : nullptr;
  return m_raw ? &*m_raw : nullptr;
}

const std::string& Chunk::ReadRawBody(ChunkSource source) {
  ParseHeader(source);
  if (const std::string* raw = RawBody()) return *raw;
  m_raw = chunk_internal::ReadRange(source, m_bodyStart, EndOffset(source));
  return *m_raw;
}

bool Chunk::WildcardMatchBody(ChunkSource source, const char* pattern) {
  try {
    DecodeBody(source);
    if (!m_decoded) return false;
    return WildcardMatch(m_decoded->data(), pattern, nullptr);
  } catch (...) {
    DebugX("Chunk", __LINE__);
    return false;
  }
}

bool Chunk::WildcardMatchRawBody(ChunkSource source, const char* pattern) {
  try {
    ParseHeader(source);
    // A message in memory is matched in place: no copy of the body.
    if (!RawBody() && source.InMemory()) {
      std::string_view text = source.Text();
      const long to = EndOffset(source);
      if (to <= m_bodyStart || m_bodyStart < 0 || static_cast<size_t>(m_bodyStart) > text.size())
        return tw::WildcardMatchText(std::string_view(), pattern);
      return tw::WildcardMatchText(text.substr(static_cast<size_t>(m_bodyStart), static_cast<size_t>(to - m_bodyStart)),
                                   pattern);
    }
    const std::string& raw = ReadRawBody(source);
    return WildcardMatch(const_cast<char*>(raw.c_str()), pattern, nullptr);
  } catch (...) {
    DebugX("Chunk", __LINE__);
    return false;
  }
}
