// The lexer: keywords, names with their role suffix, number and string
// literals, and the token names for messages.
#include "lexer.h"

#include <cstdint>
#include <iterator>

#include "errors.h"

namespace tws {
namespace {

// ORDER TOKEN
constexpr const char* kTokenNames[] = {
    "IF", "THEN", "ELSE", "ENDIF", "GOTO", "AND", "OR", "XOR", "TRUE", "FALSE", "RETURN",
    "FOR", "TO", "STEP", "NEXT", "DOWNTO", "STRING", "INTEGER", "AS", "IN", "GOSUB",
    "REPEAT", "UNTIL", "NOT", "ASYNC",
    "end of line", "end of text", "number", "string", "name", "function", "integer variable",
    "string variable", "label", "directive",
    "=", "<>", "<", ">", "<=", ">=", "+", "-", "*", "/", "(", ")", ",", "character"};
static_assert(std::size(kTokenNames) == size_t(Tk::Count), "ORDER TOKEN");

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string UpperName(std::string_view w) {
  std::string s(w);
  for (char& c : s) c = Upper(c);
  return s;
}

// The keyword a word spells, or Tk::Count.
Tk Keyword(std::string_view upper) {
  for (size_t i = 0; i < size_t(Tk::KeywordCount); ++i)
    if (upper == kTokenNames[i]) return Tk(i);
  return Tk::Count;
}

}  // namespace

const char* TokenName(Tk kind) { return kTokenNames[size_t(kind)]; }

void Lexer::Next(Token& t) {
  t.sval.clear();
  t.ival = 0;
  // White space (but not the line feed) and "//" comments.
  while (pos_ < src_.size()) {
    char c = src_[pos_];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      ++pos_;
    } else if (c == '/' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '/') {
      while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
    } else {
      break;
    }
  }
  t.start = int32_t(pos_);
  t.line = line_;
  if (pos_ >= src_.size()) {
    t.kind = Tk::Eof;
    t.end = t.start;
    t.text = {};
    return;
  }
  char c = src_[pos_];
  if (c == '\n') {
    // Zero width at the line feed, on the line it ends.
    t.kind = Tk::Eol;
    t.end = t.start;
    t.text = src_.substr(pos_, 1);
    ++pos_;
    ++line_;
    return;
  }
  if (IsLetter(c)) return Word(t);
  if (IsDigit(c)) return Number(t);
  if (c == '"') return String(t);
  ++pos_;
  auto two = [&](char second, Tk both, Tk one) {
    if (pos_ < src_.size() && src_[pos_] == second) {
      ++pos_;
      return both;
    }
    return one;
  };
  switch (c) {
    case '=': t.kind = Tk::Eq; break;
    case '<':
      t.kind = two('>', Tk::Ne, Tk::Lt);
      if (t.kind == Tk::Lt) t.kind = two('=', Tk::Le, Tk::Lt);
      break;
    case '>': t.kind = two('=', Tk::Ge, Tk::Gt); break;
    case '+': t.kind = Tk::Plus; break;
    case '-': t.kind = Tk::Minus; break;
    case '*': t.kind = Tk::Star; break;
    case '/': t.kind = Tk::Slash; break;
    case '(': t.kind = Tk::LParen; break;
    case ')': t.kind = Tk::RParen; break;
    case ',': t.kind = Tk::Comma; break;
    case ':':
      if (pos_ < src_.size() && IsLetter(src_[pos_])) {
        size_t w = pos_;
        while (pos_ < src_.size() && IsWordChar(src_[pos_])) ++pos_;
        t.kind = Tk::Label;
        t.sval = UpperName(src_.substr(w, pos_ - w));
      } else {
        t.kind = Tk::Bad;
      }
      break;
    case '#': {
      size_t w = pos_;
      while (pos_ < src_.size() && IsWordChar(src_[pos_])) ++pos_;
      t.kind = Tk::Directive;
      t.sval = UpperName(src_.substr(w, pos_ - w));
      break;
    }
    default: t.kind = Tk::Bad; break;
  }
  t.end = int32_t(pos_);
  t.text = src_.substr(size_t(t.start), size_t(t.end - t.start));
}

// name = letter { letter | digit | "_" } ; with the suffix that gives its role.
void Lexer::Word(Token& t) {
  size_t w = pos_;
  while (pos_ < src_.size() && IsWordChar(src_[pos_])) ++pos_;
  std::string_view word = src_.substr(w, pos_ - w);
  t.sval = UpperName(word);
  Tk kw = Keyword(t.sval);
  char next = pos_ < src_.size() ? src_[pos_] : '\0';
  if (next == '$' || next == '%') {
    t.kind = next == '$' ? Tk::StrVar : Tk::IntVar;
    ++pos_;
  } else if (kw != Tk::Count) {
    t.kind = kw;
  } else if (next == '(') {
    t.kind = Tk::Call;
  } else if (next == ':') {
    t.kind = Tk::Label;
    ++pos_;
  } else {
    t.kind = Tk::Name;
  }
  t.end = int32_t(pos_);
  t.text = src_.substr(w, pos_ - w);
}

// intlit = digit { digit } | "0x" hexdigit { hexdigit } ;
void Lexer::Number(Token& t) {
  size_t w = pos_;
  uint64_t value = 0;
  bool tooLarge = false;
  bool bad = false;
  if (src_[pos_] == '0' && pos_ + 2 < src_.size() &&
      (src_[pos_ + 1] == 'x' || src_[pos_ + 1] == 'X') && HexValue(src_[pos_ + 2]) >= 0) {
    pos_ += 2;
    while (pos_ < src_.size() && HexValue(src_[pos_]) >= 0) {
      value = value * 16 + uint64_t(HexValue(src_[pos_++]));
      if (value > 0xFFFFFFFFull) tooLarge = true, value = 0xFFFFFFFFull + 1;
    }
  } else {
    while (pos_ < src_.size() && IsDigit(src_[pos_])) {
      value = value * 10 + uint64_t(src_[pos_++] - '0');
      if (value > 0x7FFFFFFFull) tooLarge = true, value = 0x7FFFFFFFull + 1;
    }
  }
  // "12abc" is one bad token, not a number and a name.
  while (pos_ < src_.size() && IsWordChar(src_[pos_])) ++pos_, bad = true;
  t.end = int32_t(pos_);
  t.text = src_.substr(w, pos_ - w);
  if (bad) {
    t.kind = Tk::Bad;
    return;
  }
  if (tooLarge) ThrowCompile({t.line, t.start, t.end}, ErrorText(Err::NumberTooLarge));
  t.kind = Tk::Int;
  t.ival = int32_t(uint32_t(value));
}

// strlit = '"' { char but '"' and LF | '""' } '"' ;
void Lexer::String(Token& t) {
  size_t w = pos_++;
  for (;;) {
    if (pos_ >= src_.size() || src_[pos_] == '\n') {
      ThrowCompile({t.line, t.start, int32_t(pos_)}, ErrorText(Err::UnterminatedString));
    }
    char c = src_[pos_++];
    if (c == '"') {
      if (pos_ < src_.size() && src_[pos_] == '"') {
        t.sval += '"';
        ++pos_;
        continue;
      }
      break;
    }
    t.sval += c;
  }
  t.kind = Tk::Str;
  t.end = int32_t(pos_);
  t.text = src_.substr(w, pos_ - w);
}

}  // namespace tws
