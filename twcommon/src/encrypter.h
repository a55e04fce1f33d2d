// CConnMaker: turns a text (a password) into a reversible scrambled form
// of upper-case hexadecimal digits, and back, with a key the caller
// supplies. Obfuscation for the wire, not encryption: never use it for
// storing secrets.
#pragma once

#include <string>

#include "twexport.h"

class TW_EXPORT CConnMaker {
 public:
  // Copies the key; an empty (or null) key makes every result empty.
  explicit CConnMaker(const char* key);
  ~CConnMaker();
  CConnMaker(const CConnMaker&) = delete;
  CConnMaker& operator=(const CConnMaker&) = delete;

  // The scrambled form, two characters a byte. Valid until the next call.
  const char* Make(const char* text);
  // The text back from a scrambled form; a lone last character is
  // ignored. A character other than 0-9 and A-F gives an empty text.
  const char* Unmake(const char* hex);

 private:
  std::string m_key;
  std::string m_result;
};
