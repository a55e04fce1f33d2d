// Chunk: decoded and raw bodies, markup removal, body matching and the
// segment dump files of "ChunkLogging".
#include <fcntl.h>
#include <unistd.h>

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


// Lines of the body, [from, to): each line as the reader gives it, cut at
// `to` should one run past it.
template <typename Fn>
void ForEachLine(FILE* stream, long from, long to, Fn&& fn) {
  SpoolReader reader(stream, from);
  std::string_view line;
  while (reader.LineOffset() < to && reader.Next(line)) {
    long at = reader.LineOffset();
    if (at >= to) break;
    if (at + static_cast<long>(line.size()) > to) line = line.substr(0, static_cast<size_t>(to - at));
    if (!fn(line)) break;
  }
}

bool IsBase64Char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// base64, line by line; the 0-3 characters a line leaves over go on with
// the next line, so lines of any length decode to the right bytes. A "="
// that pads a group (after two or three characters of it) ends the data:
// what follows (a list footer, say) is not base64.
std::string DecodeBase64(FILE* stream, long from, long to, bool& incomplete) {
  std::string out;
  std::string piece;
  char carry[4] = {0, 0, 0, 0};
  size_t group = 0;  // alphabet characters of the current group of four
  bool done = false;
  ForEachLine(stream, from, to, [&](std::string_view line) {
    // The decoder reads NUL-ended text: take the line between its NULs.
    while (!line.empty() && !done) {
      size_t nul = line.find('\0');
      std::string_view seg = line.substr(0, nul);
      for (size_t i = 0; i < seg.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(seg[i]);
        if (IsBase64Char(c)) {
          group = (group + 1) % 4;
        } else if (c == '=' && group >= 2) {
          seg = seg.substr(0, i);
          done = true;
          break;
        }
      }
      piece.assign(seg);
      size_t at = out.size();
      out.resize(at + seg.size() + 8);
      int n = MimeDecodeLineEx(piece.c_str(), out.data() + at, carry);
      out.resize(at + static_cast<size_t>(n > 0 ? n : 0));
      if (nul == std::string_view::npos) break;
      line.remove_prefix(nul + 1);
    }
    return !done;
  });
  if (carry[0]) {
    char rest[4];
    int n = MimeDecodeLine(carry, rest);
    out.append(rest, static_cast<size_t>(n > 0 ? n : 0));
    incomplete = std::strlen(carry) == 1;
  }
  return out;
}

// quoted-printable: "=" and a line end is dropped, "=" and two hex digits
// is that byte, any other "=" stays with the character after it.
std::string DecodeQuotedPrintable(FILE* stream, long from, long to) {
  std::string out;
  ForEachLine(stream, from, to, [&](std::string_view line) {
    size_t i = 0;
    while (i < line.size()) {
      size_t eq = line.find('=', i);
      if (eq == std::string_view::npos) {
        out.append(line.substr(i));
        break;
      }
      out.append(line.substr(i, eq - i));
      std::string_view rest = line.substr(eq + 1);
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
    return true;
  });
  return out;
}

// uuencode: the lines after "begin " up to "end" (or the end-of-message
// line); false when no "begin " line comes (the body then stands as it
// is).
bool DecodeUuencode(FILE* stream, long from, long to, std::string& out) {
  bool begun = false;
  std::string piece;
  char bytes[kUUDecodeMax];
  ForEachLine(stream, from, to, [&](std::string_view line) {
    if (!begun) {
      begun = line.substr(0, 6) == "begin ";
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

// Markup of HTML and enriched text removed in place: line-break and cell
// tags give one blank, every other tag goes up to its ">" (without one,
// the rest of the text goes).
void StripMarkup(std::string& text) {
  static constexpr std::string_view kBlankTags[] = {"<br>", "<td>", "</td>", "<p>", "<li>", "<hr>"};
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
    std::string_view rest(text.data() + r, n - r);
    size_t tag = 0;
    for (std::string_view t : kBlankTags)
      if (tw::StartsWithNoCase(rest, t)) tag = t.size();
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

void Chunk::DecodeBody(FILE* stream) {
  if (m_bodyDecoded) return;
  ParseHeader(stream);
  m_bodyDecoded = true;
  auto field = [this](const char* name) {
    auto it = m_headers.find(name);
    return it == m_headers.end() ? std::string() : it->second;
  };
  const std::string type = field("CONTENT-TYPE");
  const std::string encoding = field("CONTENT-TRANSFER-ENCODING");
  if (ContainsNoCase(type, "multipart") && !m_readAsBody) return;
  if (m_limits->logging)
    CEventLog().LogEvent(LOG_INFO, "Decoding chunk body %08x",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));

  const long from = m_bodyStart;
  const long to = EndOffset(stream);
  std::string uu;
  if (m_readAsBody) {
    m_decoded = chunk_internal::ReadRange(stream, from, to);
    m_rawIsDecoded = true;
  } else if (ContainsNoCase(encoding, "base64")) {
    bool incomplete = false;
    m_decoded = DecodeBase64(stream, from, to, incomplete);
    if (incomplete) m_defects |= kDefectBadBase64;
  } else if (ContainsNoCase(encoding, "quoted-printable")) {
    m_decoded = DecodeQuotedPrintable(stream, from, to);
  } else if (IsUuencoding(encoding) && DecodeUuencode(stream, from, to, uu)) {
    m_decoded = std::move(uu);
  } else {
    m_decoded = chunk_internal::ReadRange(stream, from, to);
    m_rawIsDecoded = true;
  }

  if (ContainsNoCase(type, "text/html") || ContainsNoCase(type, "text/enriched")) {
    if (m_rawIsDecoded) {
      m_raw = *m_decoded;
      m_rawIsDecoded = false;
    }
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

const std::string* Chunk::RawBody() const {
  if (m_rawIsDecoded) return m_decoded ? &*m_decoded : nullptr;
  return m_raw ? &*m_raw : nullptr;
}

const std::string& Chunk::ReadRawBody(FILE* stream) {
  ParseHeader(stream);
  if (const std::string* raw = RawBody()) return *raw;
  m_raw = chunk_internal::ReadRange(stream, m_bodyStart, EndOffset(stream));
  return *m_raw;
}

bool Chunk::WildcardMatchBody(FILE* stream, const char* pattern) {
  try {
    DecodeBody(stream);
    if (!m_decoded) return false;
    return WildcardMatch(m_decoded->data(), pattern, nullptr);
  } catch (...) {
    DebugX("Chunk", __LINE__);
    return false;
  }
}

bool Chunk::WildcardMatchRawBody(FILE* stream, const char* pattern) {
  try {
    const std::string& raw = ReadRawBody(stream);
    return WildcardMatch(const_cast<char*>(raw.c_str()), pattern, nullptr);
  } catch (...) {
    DebugX("Chunk", __LINE__);
    return false;
  }
}
