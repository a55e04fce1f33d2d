// The stored form of a message: encoding, unstuffing and finding its end.
#include "storedform.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/fsops.h"

namespace tw {

void AppendStoredLine(std::string& out, std::string_view line) {
  // Stuffing even a line that is "." alone turns it into "..\r\n", so a text line is never read
  // back as the end line; UnstuffLine gives the "." back.
  if (!line.empty() && line[0] == '.') out += '.';
  out += line;
  out += "\r\n";
}

std::string ToStoredForm(std::string_view text) {
  std::string out;
  // The extra size/32 is a guess at the added CRs and dots; the string still grows past it when a
  // text needs more.
  out.reserve(text.size() + text.size() / 32 + 8);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Only one CR goes: "a\r\r\n" is stored as "a\r\r\n".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    AppendStoredLine(out, line);
    // When end is text.size() this steps past the end, so a text ending in LF gets no extra empty
    // line: "a\n" and "a" both give "a\r\n.\r\n".
    pos = end + 1;
  }
  out += kStoredEndLine;
  return out;
}

void StoredFormEncoder::Add(std::string_view piece, std::string& out) {
  size_t pos = 0;
  while (pos < piece.size()) {
    size_t end = piece.find('\n', pos);
    const bool lineEnds = end != std::string_view::npos;
    if (!lineEnds) end = piece.size();
    std::string_view part = piece.substr(pos, end - pos);
    // An empty part (piece starting with LF, or two LFs in a row) leaves m_lineStart as it was.
    if (!part.empty()) {
      if (m_lineStart && part[0] == '.') out += '.';
      m_lineStart = false;
      // A CR held from the piece before was inside the line after all.
      if (m_heldCr) out += '\r';
      // Example: pieces "ab\r" then "\nc" write "ab", hold the CR, drop it when the LF arrives and
      // write "\r\n", then "c", the same bytes ToStoredForm gives.
      m_heldCr = part.back() == '\r';
      if (m_heldCr) part.remove_suffix(1);
      out += part;
    }
    if (lineEnds) {
      // One CR before the LF is the old line end.
      m_heldCr = false;
      out += "\r\n";
      m_lineStart = true;
    }
    pos = end + 1;
  }
}

void StoredFormEncoder::Finish(std::string& out) {
  // A CR still held here is dropped, as ToStoredForm drops one CR at a line end; the reset lets
  // the encoder start a new text.
  if (!m_lineStart) out += "\r\n";
  out += kStoredEndLine;
  m_lineStart = true;
  m_heldCr = false;
}

std::string_view UnstuffLine(std::string_view line) {
  return line.size() >= 2 && line[0] == '.' && line[1] == '.' ? line.substr(1) : line;
}

std::string FromStoredForm(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  size_t pos = 0;
  while (pos < stored.size()) {
    size_t end = stored.find('\n', pos);
    // The line keeps its LF (and any CR), so IsStoredEndLine sees the whole line and the output
    // keeps the stored line ends.
    end = end == std::string_view::npos ? stored.size() : end + 1;
    std::string_view line = stored.substr(pos, end - pos);
    // Anything after the first end line is ignored.
    if (IsStoredEndLine(line)) break;
    out += UnstuffLine(line);
    pos = end;
  }
  return out;
}

bool IsStoredEndLine(std::string_view line) { return line == ".\r\n" || line == ".\n"; }

size_t FindStoredTerminator(std::string_view text, size_t from) { return text.find(kStoredTerminator, from); }

bool StoredTailComplete(std::string_view tail, uint64_t length) {
  if (tail.size() > kStoredTerminator.size()) tail.remove_prefix(tail.size() - kStoredTerminator.size());
  // Three bytes can only be complete as the lone "." line of an empty message.
  if (length == kStoredEndLine.size()) return tail == kStoredEndLine;
  // A length of 4 is never complete: its tail is shorter than the terminator.
  return length >= kStoredTerminator.size() && tail == kStoredTerminator;
}

bool StoredTextComplete(std::string_view text) { return StoredTailComplete(text, text.size()); }

bool StoredFileComplete(const std::string& path, long long& length) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  off_t end = ::lseek(fd.get(), 0, SEEK_END);
  // The file shrank or a short read: counted as incomplete, with length left unset.
  if (end < static_cast<off_t>(kStoredEndLine.size())) return false;
  char tail[5] = {};
  // A 4-byte file reads its last 3 bytes, which StoredTailComplete then rejects by length.
  size_t want = end >= 5 ? 5 : 3;
  if (::pread(fd.get(), tail, want, end - static_cast<off_t>(want)) != static_cast<ssize_t>(want)) return false;
  length = end;
  return StoredTailComplete(std::string_view(tail, want), static_cast<uint64_t>(end));
}

}  // namespace tw
