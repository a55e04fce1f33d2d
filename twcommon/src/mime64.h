// Base64 (RFC 2045) encoding and decoding, and uudecoding of one line.
// Decoders skip every character outside the base64 alphabet ("="
// included) wherever it stands.
#pragma once

#include <cstddef>
#include <cstdio>

#include "twexport.h"

// Writes the file's bytes to out in base64, 48 bytes (64 characters) a
// line, each line ended with "\n". False when the file cannot be opened or
// out cannot be written.
TW_EXTERN_C bool MimeEncode(const char* path, FILE* out);

// Encodes length bytes of in (the NUL-ended text when length is -1) into
// out without line breaks, padded with "=", NUL-ended. out must hold
// 4 * ceil(length / 3) + 1 bytes.
TW_EXTERN_C void MimeEncodeStr(const char* in, char* out, int length);

// Decodes a line: four alphabet characters make three bytes; a last group
// of three gives two bytes, of two one byte, of one nothing. Returns the
// number of bytes; out is NUL-ended and must hold 3/4 of the line's
// alphabet characters plus one byte.
TW_EXTERN_C int MimeDecodeLine(const char* in, char* out);

// Decodes a line that continues earlier ones. carry (at least 4 bytes,
// empty at the start) holds the 0 to 3 alphabet characters left over from
// the previous call; at the end of the data the caller decodes what is
// left in carry with MimeDecodeLine. Returns the number of bytes.
TW_EXTERN_C int MimeDecodeLineEx(const char* in, char* out, char* carry);

// MimeDecodeLine for text from the network: writes at most outSize bytes
// (the NUL included). Returns the number of bytes, or -1, with out empty,
// when they would not fit.
TW_EXTERN_C int MimeDecodeLineBounded(const char* in, char* out, size_t outSize);

// The most bytes UUDecodeLine writes (the count character allows 95).
inline constexpr size_t kUUDecodeMax = 95;

// Decodes one uuencoded line into out (at least kUUDecodeMax bytes; no NUL
// is added). Returns the number of bytes; 0 for "end", blank and
// unreadable lines.
TW_EXTERN_C int UUDecodeLine(const char* in, char* out);
