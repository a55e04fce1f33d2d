// Number formatting and parsing in the C locale, whatever the process's
// locale is (windowed programs change LC_NUMERIC), and case conversion on
// unsigned char values.
#pragma once

#include <cstdarg>
#include <string>

#include "twexport.h"

namespace tw {

// snprintf / vsnprintf in the C locale. Same return value as snprintf.
TW_EXPORT int FormatC(char* buf, size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
TW_EXPORT int VFormatC(char* buf, size_t size, const char* fmt, va_list ap);
// The whole formatted text as a string, however long.
TW_EXPORT std::string StrFormatC(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// sscanf in the C locale.
TW_EXPORT int ScanC(const char* text, const char* fmt, ...) __attribute__((format(scanf, 2, 3)));

inline char UpperC(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<char>(u - 'a' + 'A') : c;
}
inline char LowerC(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<char>(u - 'A' + 'a') : c;
}

// Line end written into every text file the system shares.
inline constexpr const char* kLineEnd = "\r\n";

// Removes one trailing "\n" or "\r\n" (in that order) from a line read from
// a text file; readers accept either ending.
TW_EXPORT void ChompLine(std::string& line);

}  // namespace tw
