// MessageScanner: finds the stored messages in the bytes of a day file (or
// of a one-message file) as they are read, piece by piece, and the header
// values the message list shows. A message ends with its "." line after a
// line end ("\r\n.\r\n", searched from the message's first byte, so the
// first line of a message never ends it); bytes after the last one make one
// more message, cut. A body line "From ..." is body text like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace avwr {

// The longest header value kept for the list; longer values are cut.
inline constexpr size_t kMaxHeaderValue = 1023;

// The values the list shows, from a message's header block.
struct HeaderFields {
  std::string from, to, subject;
  time_t date = 0;  // 0: none, or one that does not parse

  bool operator==(const HeaderFields&) const = default;
};

// One message found.
struct ScannedMessage {
  uint64_t offset = 0;  // its first byte in the file
  uint64_t length = 0;  // through its "." line, or to the end of the file
  bool terminated = false;  // ends with its "." line
  bool headersEnded = false;  // its header block ends with an empty line
  HeaderFields fields;
};

// Header lines: "From:", "To:", "Subject:" and "Date:" (any case) give the
// value after the colon, trimmed of blanks; a later line of the same name
// replaces an earlier one; continuation lines are not joined; a line ends
// at LF with or without CR. Gives false for the empty line that ends the
// block.
bool ApplyHeaderLine(std::string_view line, HeaderFields& fields);

class MessageScanner;

// Reads the message that starts at offset of fd (from there to its "."
// line or the end of the file). False on a read error or when nothing is
// there.
bool ReadMessageAt(int fd, uint64_t offset, ScannedMessage& message);
// Reads only the header block of the message at the start of fd: its
// values, and whether an empty line ends it (message.headersEnded).
// message.length is left 0. False on a read error.
bool ReadHeaderBlock(int fd, ScannedMessage& message);

class MessageScanner {
 public:
  using Sink = std::function<void(const ScannedMessage&)>;
  // base: the file offset of the first byte fed.
  explicit MessageScanner(Sink sink, uint64_t base = 0);

  // The next bytes of the file.
  void Feed(const char* data, size_t size);
  // The end of the file: the bytes since the last message make one more.
  void Finish();
  // Stops looking for further messages once one was found (a message read
  // on its own).
  void StopAfterFirst() { m_stopAfterFirst = true; }
  bool stopped() const { return m_stopped; }
  uint64_t position() const { return m_position; }
  // The message being read now (its values so far).
  const ScannedMessage& current() const { return m_current; }

 private:
  void HeaderBytes(const char* data, size_t size);
  void Emit(uint64_t end, bool terminated);

  Sink m_sink;
  uint64_t m_position;  // file offset of the next byte fed
  ScannedMessage m_current;
  std::string m_line;   // the header line being read (cut at its limit)
  bool m_lineCut = false;
  std::string m_tail;   // the last bytes (at most 4) of the current message
  bool m_stopAfterFirst = false;
  bool m_stopped = false;
};

}  // namespace avwr
