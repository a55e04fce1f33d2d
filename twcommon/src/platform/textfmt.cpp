// Formatting and scanning in the C locale, and cutting a line's end.
#include "platform/textfmt.h"

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace tw {
namespace {

locale_t CLocale() {
  // Created once on first use (function-local static) and never freed here, so every CLocaleScope
  // shares the same object.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// Switches the calling thread to the C locale for one call.
class CLocaleScope {
 public:
  // uselocale changes only the calling thread's locale and returns the one it replaces, so other
  // threads keep formatting in theirs.
  CLocaleScope() : m_old(uselocale(CLocale())) {}
  // Restoring the saved value, which may be LC_GLOBAL_LOCALE, puts the thread back as it was.
  ~CLocaleScope() { uselocale(m_old); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t m_old;
};

}  // namespace

int VFormatC(char* buf, size_t size, const char* fmt, va_list ap) {
  CLocaleScope scope;
  return vsnprintf(buf, size, fmt, ap);
}

int FormatC(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = VFormatC(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

std::string StrFormatC(const char* fmt, ...) {
  CLocaleScope scope;
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf consumes ap, so a copy is kept for a second pass when the text does not fit.
  va_list ap2;
  va_copy(ap2, ap);
  char small[256];
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::string out;
  if (n < 0) {
    va_end(ap2);
    return out;
  }
  // A 10-character result fits the 256-byte buffer; 300 characters give n = 300, so the string is
  // sized 301 for the terminator and cut back to 300.
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

int ScanC(const char* text, const char* fmt, ...) {
  CLocaleScope scope;
  va_list ap;
  va_start(ap, fmt);
  int n = vsscanf(text, fmt, ap);
  va_end(ap);
  return n;
}

void ChompLine(std::string& line) {
  // "ab\r\n" loses "\n" then "\r"; a lone trailing "\r" is removed too.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace tw
