// The text of a settings hive file, and the text forms of names and
// string values inside it.
//
//   12                                   sequence number, one more each save
//   "/"                                  a key: its encoded full name
//   "/ANTIVIRUS"
//   "/ANTIVIRUS/ENGINE" = "savi"         a value: encoded name, " = ", raw
//   "/RULES" = "aaaa…(80 characters)     a raw value longer than 80
//   +bbbb"                               characters goes on in "+" lines
//   ~                                    end line; anything after it is
//                                        ignored
//
// Lines end in CR LF; the reader takes CR LF or LF. Names are upper case.
// Encoded text: a double quote, the bytes 0x20..0x7E as they are except
// '"' and '%', every other byte as '%' and two lower-case hex digits, a
// closing double quote.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "twexport.h"

namespace tw::hivetext {

// Longest piece of a raw value on one line.
inline constexpr size_t kWrapWidth = 80;

// Full name (upper case) to raw value text; an empty raw value is a key.
using Entries = std::map<std::string, std::string>;

// Appends the encoded form of text (quotes included) to out.
TW_EXPORT void Encode(std::string_view text, std::string& out);
TW_EXPORT void Encode(const char* text, std::string& out);
// Decodes the text between the first double quote and the next one (or
// the end); false, out emptied, when the text holds no double quote.
TW_EXPORT bool Decode(const char* text, std::string& out);
// Decodes every double-quoted run of a list value ({"a","b"}) in turn.
TW_EXPORT void DecodeList(const char* raw, std::vector<std::string>& items);
// A raw value cut into kWrapWidth pieces joined by CR LF and "+".
TW_EXPORT void Wrap(std::string_view raw, std::string& out);
TW_EXPORT void Wrap(const char* raw, std::string& out);

// The whole file text for a sequence number and the entries.
TW_EXPORT std::string Format(uint32_t sequence, const Entries& entries);

enum class ParseResult {
  Ok,       // sequence number read (entries may be empty)
  Empty,    // an empty file: no entries, sequence 0
  Corrupt,  // content without a sequence number (digits followed by
            // anything but white space are none): no entries, sequence 0
};
// Reads a file text. The first of two entries with the same name wins;
// entries without a closing quote on their name, or with "=" and nothing
// after it, are dropped; lines of other kinds are ignored.
TW_EXPORT ParseResult Parse(const std::string& text, uint32_t& sequence, Entries& entries);

}  // namespace tw::hivetext
