// MessageScanner: the terminator walk over a day file's bytes and the
// header lines of each message.
#include "dayfilescan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "maildate.h"
#include "storedform.h"
#include "textcase.h"

namespace avwr {

namespace {

// The scan matches these exact bytes; m_tail keeps the last kTerminator.size() - 1 bytes fed, so a
// terminator split across two Feed calls is still found.
constexpr std::string_view kTerminator = tw::kStoredTerminator;
// A header line longer than this is cut (its value too, to kMaxHeaderValue).
constexpr size_t kMaxHeaderLine = kMaxHeaderValue + 16;

// Strips spaces, tabs and CR at both ends. LF is not stripped here because ApplyHeaderLine removes
// it first.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool Named(std::string_view line, std::string_view name) { return tw::StartsWithNoCase(line, name); }

}  // namespace

// One trailing LF and then one CR are removed, so "Subject: x\r\n" and "Subject: x\n" give the
// same value. A line that is then empty returns false, and HeaderBytes takes that as the end of
// the block. Every other line returns true, whether or not its name is known.
bool ApplyHeaderLine(std::string_view line, HeaderFields& fields) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return false;
  auto value = [&](size_t nameLength) {
    // Trims what follows the name, then cuts it to kMaxHeaderValue bytes; "Subject:   Hi \r" with
    // nameLength 8 gives "Hi".
    std::string_view v = Trim(line.substr(nameLength));
    return std::string(v.substr(0, kMaxHeaderValue));
  };
  if (Named(line, "from:"))
    fields.from = value(5);
  else if (Named(line, "to:"))
    fields.to = value(3);
  else if (Named(line, "subject:"))
    fields.subject = value(8);
  else if (Named(line, "date:")) {
    std::string text = value(5);
    time_t t = getdate(text.c_str());
    // A result of 0 or less is stored as 0, which the field treats as no date.
    fields.date = t > 0 ? t : 0;
  }
  return true;
}

// m_position starts at base, so the offsets and lengths the sink receives are file positions, not
// counts from the first byte fed.
MessageScanner::MessageScanner(Sink sink, uint64_t base) : m_sink(std::move(sink)), m_position(base) {
  m_current.offset = base;
}

void MessageScanner::HeaderBytes(const char* data, size_t size) {
  // Once an empty line has ended the block, body bytes pass through here without being looked at.
  while (size > 0 && !m_current.headersEnded) {
    const char* nl = static_cast<const char*>(std::memchr(data, '\n', size));
    // take runs through the LF, or over all the bytes when there is none; the unfinished line then
    // stays in m_line for the next call.
    size_t take = nl ? static_cast<size_t>(nl - data) + 1 : size;
    if (!m_lineCut) {
      // room is what m_line may still take, and min keeps the subtraction from wrapping. With
      // m_line at 1030 of 1039 bytes and take 20, 9 bytes are appended and m_lineCut drops the
      // rest up to the LF.
      size_t room = kMaxHeaderLine - std::min(kMaxHeaderLine, m_line.size());
      m_line.append(data, std::min(room, take));
      if (take > room) m_lineCut = true;
    }
    if (nl) {
      if (!ApplyHeaderLine(m_line, m_current.fields)) m_current.headersEnded = true;
      m_line.clear();
      m_lineCut = false;
    }
    data += take;
    size -= take;
  }
}

// The sink gets the finished message, and the next one starts at end. Clearing m_tail keeps the
// CRLF of this terminator from joining a following ".\r\n" into a new match.
void MessageScanner::Emit(uint64_t end, bool terminated) {
  m_current.length = end - m_current.offset;
  m_current.terminated = terminated;
  m_sink(m_current);
  m_current = ScannedMessage{};
  m_current.offset = end;
  m_line.clear();
  m_lineCut = false;
  m_tail.clear();
  // The first Emit stops Feed's loop and turns Finish into a no-op.
  if (m_stopAfterFirst) m_stopped = true;
}

void MessageScanner::Feed(const char* data, size_t size) {
  while (size > 0 && !m_stopped) {
    // A terminator that starts in the tail of the bytes before.
    size_t found = std::string_view::npos;  // end of the terminator within data
    if (!m_tail.empty()) {
      // The search runs over the tail plus at most size - 1 new bytes and accepts only a match
      // starting inside the tail. Such a match ends before any match lying wholly in data. With
      // tail "\r\n." and data "\r\nX", the match is at 0, so found = 0 + 5 - 3 = 2.
      std::string joint = m_tail;
      joint.append(data, std::min<size_t>(size, kTerminator.size() - 1));
      size_t at = joint.find(kTerminator);
      if (at != std::string::npos && at < m_tail.size()) found = at + kTerminator.size() - m_tail.size();
    }
    if (found == std::string_view::npos) {
      std::string_view view(data, size);
      size_t at = view.find(kTerminator);
      if (at != std::string_view::npos) found = at + kTerminator.size();
    }
    // No terminator: every byte belongs to the current message, and only the last
    // kTerminator.size() - 1 bytes are kept as tail.
    if (found == std::string_view::npos) {
      HeaderBytes(data, size);
      m_position += size;
      m_tail.append(data, size);
      if (m_tail.size() > kTerminator.size() - 1) m_tail.erase(0, m_tail.size() - (kTerminator.size() - 1));
      return;
    }
    // Only the bytes through the end of the terminator go to the header parser. The message's
    // length therefore includes its "." line.
    HeaderBytes(data, found);
    m_position += found;
    data += found;
    size -= found;
    Emit(m_position, true);
  }
}

void MessageScanner::Finish() {
  if (m_stopped) return;
  // Nothing is emitted when no byte came after the last terminator, so a file ending right after
  // one gives no empty extra message.
  if (m_position > m_current.offset) {
    // A last line without LF is still held in m_line, because HeaderBytes applies a line only when
    // its LF arrives.
    if (!m_line.empty() && !m_current.headersEnded) {
      // A last header line without its line end still counts.
      ApplyHeaderLine(m_line, m_current.fields);
    }
    Emit(m_position, false);
  }
}

namespace {

// One read while a single message is looked at.
constexpr size_t kReadPiece = 64 * 1024;

// Feeds the file from offset on to the scanner, a piece at a time, until
// the end of the file or until more() says enough; false on a read error.
template <typename More>
bool FeedFrom(int fd, uint64_t offset, MessageScanner& scanner, More more) {
  // pread at explicit offsets leaves the descriptor's own position untouched. EINTR retries the
  // read, and a zero read ends the loop at end of file. Callers run Finish themselves.
  std::vector<char> buffer(kReadPiece);
  uint64_t at = offset;
  while (more()) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    scanner.Feed(buffer.data(), static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

// The base is offset, so the result holds file positions. Reading stops at the first terminator,
// and Finish then emits a message cut off by the end of the file. If no byte follows offset,
// nothing is emitted and the result is false.
bool ReadMessageAt(int fd, uint64_t offset, ScannedMessage& message) {
  bool found = false;
  MessageScanner scanner(
      [&](const ScannedMessage& m) {
        message = m;
        found = true;
      },
      offset);
  scanner.StopAfterFirst();
  if (!FeedFrom(fd, offset, scanner, [&] { return !scanner.stopped(); })) return false;
  scanner.Finish();
  return found;
}

bool ReadHeaderBlock(int fd, ScannedMessage& message) {
  bool emitted = false;
  MessageScanner scanner([&](const ScannedMessage& m) {
    if (!emitted) message = m;
    emitted = true;
  });
  scanner.StopAfterFirst();
  // Reading also stops once an empty line has ended the header block, so a long body is not read.
  if (!FeedFrom(fd, 0, scanner, [&] { return !scanner.stopped() && !scanner.current().headersEnded; }))
    return false;
  if (!emitted) {
    scanner.Finish();
    // This is reached only when Finish emitted nothing, meaning no byte was read, and message then
    // gets the empty current state.
    if (!emitted) message = scanner.current();
  }
  // Length counted only the bytes read before stopping, so it is zeroed; Open takes the real
  // length from fstat.
  message.length = 0;
  return true;
}

}  // namespace avwr
