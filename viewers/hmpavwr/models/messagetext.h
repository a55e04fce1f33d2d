// The message window's text: the message read through its source from its
// first line through its "." line, and the same bytes as text a window can
// show (UTF-8 as it is, anything else taken as Latin-1).
#pragma once

#include <string>

#include "messagesource.h"

namespace avwr {

// The most of one message a window shows; the rest is cut with a line
// that says so. A text control holds several times its text, so this is
// kept to what a reader pages through.
inline constexpr size_t kMaxShownMessage = 8u << 20;
// The text goes into the window a piece at a time, so that the window
// answers while a long message fills it.
inline constexpr size_t kShownPiece = 256u << 10;

// False when the message is no longer where it was listed.
bool ReadMessageText(MessageSource& source, const ListedMessage& message, std::string& bytes);
// bytes as UTF-8: valid UTF-8 stays, otherwise each byte is a Latin-1
// character; NUL bytes become blanks.
std::string DisplayText(const std::string& bytes);
// Where the piece of text that starts at `from` ends: about `piece` bytes
// on, never inside a UTF-8 character; text.size() at the end.
size_t PieceEnd(const std::string& text, size_t from, size_t piece = kShownPiece);
// The message window's title: From, a blank, Subject.
std::string MessageWindowTitle(const ListedMessage& message);

}  // namespace avwr
