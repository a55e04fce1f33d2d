// The colouring walk of the rule editor, its colours and error positions.
#include "scriptcolour.h"

#include <algorithm>

#include "appvalues.h"
#include "registry.h"
#include "textcase.h"

namespace {

// One of the six ASCII white-space bytes, tested without the locale, so a byte above 127 is never
// white space here.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
// ASCII letters only; a byte above 127 is no letter, so Token gives it a one-byte Text span
// instead of starting a word.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns the index of the first white-space byte at or after pos, or text.size(); it returns pos
// itself when text[pos] is white space, so Token only calls it where text[pos] is not.
size_t UntilSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && !IsSpace(text[pos])) ++pos;
  return pos;
}

// The end of the quoted text that starts after the quote at `open`: the
// closing quote, a line feed or the end.
size_t QuoteEnd(std::string_view text, size_t open) {
  // For `a "bc` with the quote at 2 the result is 5, text.size(); a caller tells a closed string
  // by testing whether text[result] is '"'.
  size_t pos = open + 1;
  while (pos < text.size() && text[pos] != '"' && text[pos] != '\n') ++pos;
  return pos;
}

// Run calls Token from offset 0, and each call colours one token and returns the offset after it;
// Word takes the tokens that start with a letter. Spans and links collect in m_out, and a list
// link is stored when its function name is walked, before its quoted argument, so the quote's
// token can find it.
class Walk {
 public:
  explicit Walk(std::string_view text) : m_text(text) {}

  // Every branch of Token consumes at least one byte, so the loop ends, and each consumed byte
  // lands in some span, so the spans cover the text without gaps.
  Colouring Run() {
    size_t pos = 0;
    while (pos < m_text.size()) pos = Token(pos);
    // One Run per Walk: the collected colouring is moved out.
    return std::move(m_out);
  }

 private:
  // Same-colour spans that touch merge: Text "(" at 7 then Text ")" at 8 become {7, 2, Text}.
  // Empty pieces are dropped, so callers may pass a zero-length tail such as a missing closing
  // quote.
  void Add(size_t start, size_t length, ColourClass colour) {
    if (length == 0) return;
    auto& spans = m_out.spans;
    if (!spans.empty() && spans.back().colour == colour && spans.back().start + spans.back().length == start)
      spans.back().length += length;
    else
      spans.push_back({start, length, colour});
  }

  // Start and length must both match. A quote whose contents begin at a stored link and have its
  // length is the list argument Word found earlier in this walk.
  bool IsLinkAt(size_t start, size_t length) const {
    for (const ListLink& link : m_out.links)
      if (link.start == start && link.length == length) return true;
    return false;
  }

  // The first byte chooses the token class, in this order: comment, "#", quote, ":", white space,
  // other non-letter, word.
  size_t Token(size_t pos) {
    std::string_view t = m_text;
    char c = t[pos];
    // A lone "/" is no comment and falls through to a one-byte Text span.
    if (c == '/' && pos + 1 < t.size() && t[pos + 1] == '/') {
      size_t end = t.find('\n', pos);
      if (end == std::string_view::npos) end = t.size();
      // The comment stops before the line feed, which is then walked as white space.
      Add(pos, end - pos, ColourClass::Comment);
      return end;
    }
    if (c == '#') {
      size_t end = UntilSpace(t, pos);
      Add(pos, end - pos, ColourClass::PreProc);
      return end;
    }
    if (c == '"') {
      size_t close = QuoteEnd(t, pos);
      // The closing quote belongs to the string when present; an unclosed string ends before the
      // line feed or at the text's end.
      size_t end = close < t.size() && t[close] == '"' ? close + 1 : close;
      // A list argument is split into quote, Link contents and quote. Add drops the closing piece
      // when it is empty.
      if (IsLinkAt(pos + 1, close - pos - 1)) {
        Add(pos, 1, ColourClass::String);
        Add(pos + 1, close - pos - 1, ColourClass::Link);
        Add(close, end - close, ColourClass::String);
      } else {
        Add(pos, end - pos, ColourClass::String);
      }
      return end;
    }
    if (c == ':') {
      size_t end = UntilSpace(t, pos);
      Add(pos, end - pos, ColourClass::Label);
      return end;
    }
    if (IsSpace(c)) {
      size_t end = pos;
      // A line feed is a token by itself, and other white space stops before one. Add still merges
      // both into a single Plain span.
      if (c == '\n') {
        end = pos + 1;
      } else {
        while (end < t.size() && IsSpace(t[end]) && t[end] != '\n') ++end;
      }
      Add(pos, end - pos, ColourClass::Plain);
      return end;
    }
    if (!IsLetter(c)) {
      Add(pos, 1, ColourClass::Text);
      return pos + 1;
    }
    return Word(pos);
  }

  // A word runs up to white space, ":", "(", "$" or "%". For "count%" that is 5 bytes, and the "%"
  // case then colours all 6 as IntVar.
  size_t Word(size_t pos) {
    std::string_view t = m_text;
    size_t end = pos;
    while (end < t.size() && !IsSpace(t[end]) && t[end] != ':' && t[end] != '(' && t[end] != '$' && t[end] != '%')
      ++end;
    char next = end < t.size() ? t[end] : '\0';
    switch (next) {
      case ':':
        // A jump keeps its colon. "loop: x" gives Jump {0, 5} and resumes at 5.
        Add(pos, end + 1 - pos, ColourClass::Jump);
        return end + 1;
      case '$':
        Add(pos, end + 1 - pos, ColourClass::StrVar);
        return end + 1;
      case '%':
        Add(pos, end + 1 - pos, ColourClass::IntVar);
        return end + 1;
      // The "(" is not consumed and becomes Text on the next call. For "FindWordInBody(\"spam\")"
      // at pos 10, MarkListArgument gives start 16 in the substring, and adding pos stores 26,
      // length 4, kind "wrd".
      case '(': {
        Add(pos, end - pos, ColourClass::Function);
        ListLink link;
        if (MarkListArgument(t.substr(pos), link)) {
          link.start += pos;
          m_out.links.push_back(link);
        }
        return end;
      }
      default:
        break;
    }
    std::string_view rest = t.substr(pos);
    // The first keyword that prefixes the rest case-insensitively and is followed by white space
    // or the end wins. "Then x" is Keyword; "toggle" has "g" after "to", so no keyword applies and
    // it stays Plain.
    for (const std::string& keyword : ScriptKeywords()) {
      if (!tw::StartsWithNoCase(rest, keyword)) continue;
      if (keyword.size() < rest.size() && !IsSpace(rest[keyword.size()])) continue;
      Add(pos, keyword.size(), ColourClass::Keyword);
      Add(pos + keyword.size(), end - pos - std::min(end - pos, keyword.size()), ColourClass::Plain);
      return std::max(end, pos + keyword.size());
    }
    Add(pos, end - pos, ColourClass::Plain);
    return end;
  }

  std::string_view m_text;
  Colouring m_out;
};

}  // namespace

// The list is built on the first call and shared after. Its order decides which keyword Word tries
// first.
const std::vector<std::string>& ScriptKeywords() {
  static const std::vector<std::string> keywords = {
      "if",   "then",   "else",    "endif", "goto", "and",   "or",    "xor",    "true",
      "false", "return", "for",    "to",    "step", "next",  "downto", "string", "integer",
      "as",   "in",     "gosub",   "repeat", "until", "not", "async"};
  return keywords;
}

const std::vector<ListFunction>& ListFunctions() {
  static const std::vector<ListFunction> functions = {
      {"MatchesListItem", "lst"},          {"FindWordInHeader", "wrd"},
      {"FindWordInBody", "wrd"},           {"BodyMatchesListItem", "lst"},
      {"HeaderMatchesListItem", "lst"},    {"FindWordInString", "wrd"},
      {"CountBodyWordListHits", "wrd"},    {"CountBodyPatternListHits", "lst"},
      {"CountHeaderWordListHits", "wrd"},  {"CountHeaderPatternListHits", "lst"}};
  return functions;
}

Colouring ColouriseText(std::string_view text) { return Walk(text).Run(); }

// Only a name followed at once by "(" counts, so "FindWordInBodyX(" matches nothing. White space
// may stand between "(" and the quote: for `MatchesListItem( "a")` the link starts at 18 with
// length 1.
bool MarkListArgument(std::string_view text, ListLink& link) {
  for (const ListFunction& f : ListFunctions()) {
    std::string_view name = f.name;
    if (!tw::StartsWithNoCase(text, name) || text.size() <= name.size() || text[name.size()] != '(') continue;
    size_t pos = name.size() + 1;
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    // The first name that fits decides; a non-quoted argument returns false without trying the
    // rest.
    if (pos >= text.size() || text[pos] != '"') return false;
    // An unclosed argument runs to the line feed or the end, the same bound QuoteEnd gives Token,
    // so IsLinkAt agrees with this link.
    size_t close = QuoteEnd(text, pos);
    link = {pos + 1, close - pos - 1, f.kind};
    return true;
  }
  return false;
}

// For `if FindWordInBody("spam") then` with caret 22: "(" is at 17, the name starts at 3, the
// quotes are at 18 and 23, giving "spam" and "wrd". The quotes are searched from the "(", not from
// the caret.
bool ListNameAt(std::string_view line, size_t caret, std::string& name, std::string& kind) {
  caret = std::min(caret, line.size());
  size_t paren = line.substr(0, caret).rfind('(');
  if (paren == std::string_view::npos) return false;
  size_t start = paren;
  while (start > 0 && !IsSpace(line[start - 1])) --start;
  std::string_view call = line.substr(start);
  const ListFunction* found = nullptr;
  for (const ListFunction& f : ListFunctions()) {
    std::string_view fname = f.name;
    if (tw::StartsWithNoCase(call, fname) && call.size() > fname.size() && call[fname.size()] == '(') {
      found = &f;
      break;
    }
  }
  if (!found) return false;
  size_t open = line.find('"', paren);
  if (open == std::string_view::npos) return false;
  size_t close = line.find('"', open + 1);
  if (close == std::string_view::npos) return false;
  name = std::string(line.substr(open + 1, close - open - 1));
  kind = found->kind;
  return true;
}

// Every class gets a default here; Load overrides ten of them, never Plain or Link.
SyntaxColours::SyntaxColours() {
  colour[int(ColourClass::Plain)] = 0x000000;
  colour[int(ColourClass::Comment)] = 0x00CC33;
  colour[int(ColourClass::PreProc)] = 0x008080;
  colour[int(ColourClass::String)] = 0x808080;
  colour[int(ColourClass::Label)] = 0xCC3399;
  colour[int(ColourClass::Jump)] = 0xCC66FF;
  colour[int(ColourClass::Function)] = 0xFF00FF;
  colour[int(ColourClass::IntVar)] = 0xCC9966;
  colour[int(ColourClass::StrVar)] = 0xFFCC66;
  colour[int(ColourClass::Keyword)] = 0x0000FF;
  colour[int(ColourClass::Text)] = 0x000080;
  colour[int(ColourClass::Link)] = 0xFF0000;
}

void SyntaxColours::Load() {
  static const std::pair<const char*, ColourClass> kNames[] = {
      {"ColourComment", ColourClass::Comment}, {"ColourPreProc", ColourClass::PreProc},
      {"ColourString", ColourClass::String},   {"ColourLabel", ColourClass::Label},
      {"ColourJump", ColourClass::Jump},       {"ColourFunction", ColourClass::Function},
      {"ColourIntVar", ColourClass::IntVar},   {"ColourStrVar", ColourClass::StrVar},
      {"ColourKeyword", ColourClass::Keyword}, {"ColourText", ColourClass::Text}};
  CRegistry key;
  // Without the key, every colour keeps its default.
  if (!key.OpenKey(SettingsCollection, "hmpro", "/", false)) return;
  for (const auto& [name, cls] : kNames) {
    unsigned value = 0;
    // Only the low three bytes are kept. A missing value leaves that class's colour as it was.
    if (key.QueryValue(name, value)) colour[int(cls)] = value & 0xFFFFFF;
  }
  key.CloseKey();
}

EditorError ErrorInBody(int start, int end, int line, std::string_view include, size_t bodyLength) {
  auto inBody = [&](int offset) {
    // The subtraction is signed and 64-bit, so an offset inside the include clamps to 0 instead of
    // wrapping around as a size_t.
    long long at = (long long)offset - (long long)include.size();
    return size_t(std::clamp<long long>(at, 0, (long long)bodyLength));
  };
  EditorError e;
  e.start = inBody(start);
  // The end is never before the start, even when both are clamped.
  e.end = std::max(e.start, inBody(end));
  e.line = line - int(std::count(include.begin(), include.end(), '\n'));
  if (e.line < 1) e.line = 1;
  return e;
}
