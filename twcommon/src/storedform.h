// The stored form of a message: the exact bytes of a POP3 multi-line answer
// body. Every line ends CR LF, a line that starts with "." carries one more
// "." (dot-stuffing), and the last line is "." alone, so the text ends
// "\r\n.\r\n" (or is the lone "." line of an empty message).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "twexport.h"

namespace tw {

// The end of a stored message: the line end of its last text line and the
// "." line.
inline constexpr std::string_view kStoredTerminator = "\r\n.\r\n";
// The "." line alone (a stored message with no text lines is just this).
inline constexpr std::string_view kStoredEndLine = ".\r\n";

// Text with LF or CR LF line ends in stored form: split at each LF, one CR
// at the end of each line dropped, lines starting with "." stuffed, every
// line ended CR LF (a last line without a line end gets one), then the "."
// line. An empty text gives ".\r\n".
TW_EXPORT std::string ToStoredForm(std::string_view text);

// The same stored form for a text given piece by piece: the pieces may
// split a line (or a CR LF) anywhere, and the output is what ToStoredForm
// gives for the whole text. Add the pieces in order, then Finish once.
class TW_EXPORT StoredFormEncoder {
 public:
  // Appends to out the stored form of the piece, up to a CR at its end,
  // which waits for the next byte (dropped when a LF follows).
  void Add(std::string_view piece, std::string& out);
  // Appends the end: the last line's line end when it had none, then the
  // "." line.
  void Finish(std::string& out);

 private:
  bool m_lineStart = true;  // the next byte begins a line
  bool m_heldCr = false;    // the piece before ended with a CR inside a line
};

// Appends one line (given without its line end) to out in stored form:
// stuffed when it starts with ".", ended CR LF.
TW_EXPORT void AppendStoredLine(std::string& out, std::string_view line);

// A line as it was before stuffing: a line that starts ".." loses its first
// "."; any other line (the "." line too) is returned as it is.
TW_EXPORT std::string_view UnstuffLine(std::string_view line);

// The text of a stored message: each line unstuffed, line ends kept, up to
// and without the "." line (to the end of the input when there is none).
TW_EXPORT std::string FromStoredForm(std::string_view stored);

// Whether a whole line (line end included) is the "." line: ".\r\n" or
// ".\n".
TW_EXPORT bool IsStoredEndLine(std::string_view line);

// Where the first "\r\n.\r\n" at or after from starts in text (the index of
// its CR), or npos.
TW_EXPORT size_t FindStoredTerminator(std::string_view text, size_t from = 0);

// Whether a stored text of `length` bytes, whose last min(length, 5) bytes
// are `tail` (longer tails are cut to their last five), ends with its "."
// line: it ends "\r\n.\r\n", or it is exactly ".\r\n".
TW_EXPORT bool StoredTailComplete(std::string_view tail, uint64_t length);
// The same for a whole text in memory.
TW_EXPORT bool StoredTextComplete(std::string_view text);

// Whether the file at path ends with its "." line (as StoredTailComplete
// says). length receives the file's size once its end could be read
// (files of fewer than 3 bytes are never complete and leave it unset).
TW_EXPORT bool StoredFileComplete(const std::string& path, long long& length);

}  // namespace tw
