// Lexer of the rule-script language: turns the text into tokens, one
// lookahead at a time. Every token carries its byte range and line, so
// the parser can place each error and each instruction in the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tws {

// ORDER TOKEN: the keywords first, in the rule editor's keyword order;
// kTokenNames in lexer.cpp follows this enum.
enum class Tk : uint8_t {
  If, Then, Else, Endif, Goto, And, Or, Xor, True, False, Return, For, To, Step,
  Next, Downto, String, Integer, As, In, Gosub, Repeat, Until, Not, Async,
  KeywordCount,
  Eol = KeywordCount,  // line feed
  Eof,
  Int,        // decimal or 0x hexadecimal literal (value in ival)
  Str,        // "text" literal (value in sval)
  Name,       // word not touching "(" ":" "$" "%"
  Call,       // word touching "(" (the "(" is the next token)
  IntVar,     // word%  (name without the suffix)
  StrVar,     // word$
  Label,      // word:  or  :word  (name without the colon)
  Directive,  // #word  (word without "#")
  Eq, Ne, Lt, Gt, Le, Ge, Plus, Minus, Star, Slash, LParen, RParen, Comma,
  Bad,        // a character or number that is not part of the language
  Count
};

struct Token {
  Tk kind = Tk::Eof;
  int32_t start = 0;  // byte offset of the first character
  int32_t end = 0;    // byte offset after the last character
  int32_t line = 1;
  int32_t ival = 0;
  std::string_view text;  // the characters as written
  std::string sval;       // string literal value, or the upper-case name
};

const char* TokenName(Tk kind);

class Lexer {
 public:
  explicit Lexer(std::string_view src) : m_src(src) {}
  // Reads the next token. Throws CompileError for an unterminated string
  // or a number too large.
  void Next(Token& t);

 private:
  void Word(Token& t);
  void Number(Token& t);
  void String(Token& t);

  std::string_view m_src;
  size_t m_pos = 0;
  int32_t m_line = 1;
};

}  // namespace tws
