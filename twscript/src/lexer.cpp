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
// TokenName and Keyword index this table by the Tk value, so the table and the enum must stay the
// same length and in the same order.
static_assert(std::size(kTokenNames) == size_t(Tk::Count), "ORDER TOKEN");

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
// A result of -1 means the character is not a hex digit. Number tests for this with ">= 0".
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Only ASCII letters are changed, with no locale. This is what makes keywords, names and labels
// match without regard to case.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string UpperName(std::string_view w) {
  std::string s(w);
  for (char& c : s) c = Upper(c);
  return s;
}

// The keyword a word spells, or Tk::Count.
Tk Keyword(std::string_view upper) {
  // Only the keyword entries are searched, so a word can never match "name", "=" or another token
  // name. The argument must already be in upper case.
  for (size_t i = 0; i < size_t(Tk::KeywordCount); ++i)
    if (upper == kTokenNames[i]) return Tk(i);
  return Tk::Count;
}

}  // namespace

const char* TokenName(Tk kind) { return kTokenNames[size_t(kind)]; }

// The compiler reuses one Token for every read. Clearing sval and ival keeps the previous token's
// values from leaking into this one.
void Lexer::Next(Token& t) {
  t.sval.clear();
  t.ival = 0;
  // White space (but not the line feed) and "//" comments.
  while (m_pos < m_src.size()) {
    char c = m_src[m_pos];
    // The line feed is not skipped here because it is a token (Eol). '\r' is skipped, so a CRLF
    // line ends at its '\n'.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      ++m_pos;
    } else if (c == '/' && m_pos + 1 < m_src.size() && m_src[m_pos + 1] == '/') {
      while (m_pos < m_src.size() && m_src[m_pos] != '\n') ++m_pos;
    } else {
      break;
    }
  }
  // The start is taken after blanks and comments are skipped, so an error points at the token
  // itself.
  t.start = int32_t(m_pos);
  t.line = m_line;
  if (m_pos >= m_src.size()) {
    t.kind = Tk::Eof;
    // End of text has zero width at the text's length. The compiler uses it for errors after the
    // last character.
    t.end = t.start;
    t.text = {};
    return;
  }
  char c = m_src[m_pos];
  if (c == '\n') {
    // Zero width at the line feed, on the line it ends.
    t.kind = Tk::Eol;
    t.end = t.start;
    // The text holds the line feed, although end equals start. The line is read before m_line is
    // increased, so the token belongs to the line that it ends.
    t.text = m_src.substr(m_pos, 1);
    ++m_pos;
    ++m_line;
    return;
  }
  if (IsLetter(c)) return Word(t);
  if (IsDigit(c)) return Number(t);
  if (c == '"') return String(t);
  // The first character is consumed before two() looks at the second one.
  ++m_pos;
  auto two = [&](char second, Tk both, Tk one) {
    if (m_pos < m_src.size() && m_src[m_pos] == second) {
      ++m_pos;
      return both;
    }
    return one;
  };
  switch (c) {
    case '=': t.kind = Tk::Eq; break;
    case '<':
      // "<>" is tried first, then "<=". So "<>=" is read as Ne followed by Eq.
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
      // This is the ":word" form of a label. A ':' that is not followed by a letter is a Bad
      // token.
      if (m_pos < m_src.size() && IsLetter(m_src[m_pos])) {
        size_t w = m_pos;
        while (m_pos < m_src.size() && IsWordChar(m_src[m_pos])) ++m_pos;
        t.kind = Tk::Label;
        t.sval = UpperName(m_src.substr(w, m_pos - w));
      } else {
        t.kind = Tk::Bad;
      }
      break;
    case '#': {
      // A '#' with no word character after it gives a Directive with an empty sval. ParseDirective
      // then reports it as an unknown directive.
      size_t w = m_pos;
      while (m_pos < m_src.size() && IsWordChar(m_src[m_pos])) ++m_pos;
      t.kind = Tk::Directive;
      t.sval = UpperName(m_src.substr(w, m_pos - w));
      break;
    }
    default: t.kind = Tk::Bad; break;
  }
  t.end = int32_t(m_pos);
  t.text = m_src.substr(size_t(t.start), size_t(t.end - t.start));
}

// name = letter { letter | digit | "_" } ; with the suffix that gives its role.
void Lexer::Word(Token& t) {
  size_t w = m_pos;
  while (m_pos < m_src.size() && IsWordChar(m_src[m_pos])) ++m_pos;
  std::string_view word = m_src.substr(w, m_pos - w);
  // sval holds the upper-case name used for every lookup. text keeps the spelling as written, for
  // messages.
  t.sval = UpperName(word);
  Tk kw = Keyword(t.sval);
  char next = m_pos < m_src.size() ? m_src[m_pos] : '\0';
  // A suffix wins over a keyword, so "if$" is a string variable named IF. The suffix is consumed
  // and becomes part of text.
  if (next == '$' || next == '%') {
    t.kind = next == '$' ? Tk::StrVar : Tk::IntVar;
    ++m_pos;
  } else if (kw != Tk::Count) {
    t.kind = kw;
  } else if (next == '(') {
    t.kind = Tk::Call;
  } else if (next == ':') {
    // The colon of "word:" is consumed. Because keywords are checked first, "else:" is ELSE and
    // not a label.
    t.kind = Tk::Label;
    ++m_pos;
  } else {
    t.kind = Tk::Name;
  }
  t.end = int32_t(m_pos);
  t.text = m_src.substr(w, m_pos - w);
}

// intlit = digit { digit } | "0x" hexdigit { hexdigit } ;
void Lexer::Number(Token& t) {
  size_t w = m_pos;
  uint64_t value = 0;
  bool tooLarge = false;
  bool bad = false;
  // The hex form applies only when a hex digit follows "0x". "0x" alone reads "0" and then "x" as
  // trailing word characters, which makes a Bad token.
  if (m_src[m_pos] == '0' && m_pos + 2 < m_src.size() &&
      (m_src[m_pos + 1] == 'x' || m_src[m_pos + 1] == 'X') && HexValue(m_src[m_pos + 2]) >= 0) {
    m_pos += 2;
    while (m_pos < m_src.size() && HexValue(m_src[m_pos]) >= 0) {
      value = value * 16 + uint64_t(HexValue(m_src[m_pos++]));
      // The value is clamped just past the limit, so long digit runs cannot overflow. Hex values
      // up to 0xFFFFFFFF are allowed and wrap into int32_t: 0xFFFFFFFF becomes -1 and 0x80000000
      // becomes the smallest integer.
      if (value > 0xFFFFFFFFull) tooLarge = true, value = 0xFFFFFFFFull + 1;
    }
  } else {
    while (m_pos < m_src.size() && IsDigit(m_src[m_pos])) {
      value = value * 10 + uint64_t(m_src[m_pos++] - '0');
      // Decimal literals stop at 2147483647. A leading minus is a separate token, so the smallest
      // integer can only be written in hex.
      if (value > 0x7FFFFFFFull) tooLarge = true, value = 0x7FFFFFFFull + 1;
    }
  }
  // "12abc" is one bad token, not a number and a name.
  while (m_pos < m_src.size() && IsWordChar(m_src[m_pos])) ++m_pos, bad = true;
  t.end = int32_t(m_pos);
  t.text = m_src.substr(w, m_pos - w);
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
  // w marks the opening quote, so text covers both quotes.
  size_t w = m_pos++;
  for (;;) {
    // A line feed or the end of text before the closing quote is an error. It spans from the
    // opening quote to where reading stopped.
    if (m_pos >= m_src.size() || m_src[m_pos] == '\n') {
      ThrowCompile({t.line, t.start, int32_t(m_pos)}, ErrorText(Err::UnterminatedString));
    }
    char c = m_src[m_pos++];
    if (c == '"') {
      // A doubled quote stands for one quote: "a""b" gives the value a"b.
      if (m_pos < m_src.size() && m_src[m_pos] == '"') {
        t.sval += '"';
        ++m_pos;
        continue;
      }
      break;
    }
    t.sval += c;
  }
  t.kind = Tk::Str;
  t.end = int32_t(m_pos);
  t.text = m_src.substr(w, m_pos - w);
}

}  // namespace tws
