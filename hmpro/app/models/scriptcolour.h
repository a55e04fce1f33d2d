// The rule editor's colouring of the rule-script language: the walk over a
// text that gives each token its colour class, the quoted list names in
// calls of list functions (shown as links), the colours of the classes
// from the settings, and where an engine error lands in the editor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class ColourClass {
  Plain,     // black: other words, white space
  Text,      // single characters that are neither letters nor white space
  Comment,   // "//" to the line's end
  PreProc,   // "#" to the next white space
  String,    // "..." (to the closing quote, the line's end or the end)
  Label,     // ":" to the next white space
  Jump,      // word followed by ":" (with the colon)
  Function,  // word followed by "("
  IntVar,    // word followed by "%" (with it)
  StrVar,    // word followed by "$" (with it)
  Keyword,   // a keyword followed by white space or the end
  Link,      // the quoted list name of a list function (blue, underlined)
};
inline constexpr int kColourClassCount = int(ColourClass::Link) + 1;

struct ColourSpan {
  size_t start;
  size_t length;
  ColourClass colour;
  bool operator==(const ColourSpan&) const = default;
};

// A list name in a call of a list function: where its text stands and the
// kind of list ("lst" or "wrd", the list file's extension).
struct ListLink {
  size_t start;
  size_t length;
  std::string kind;
  bool operator==(const ListLink&) const = default;
};

struct Colouring {
  std::vector<ColourSpan> spans;  // in order, without gaps or overlaps
  std::vector<ListLink> links;
};

// The keywords, in the order in which a word is tried against them.
const std::vector<std::string>& ScriptKeywords();
// The list functions with the kind of list their first argument names.
struct ListFunction {
  const char* name;
  const char* kind;
};
const std::vector<ListFunction>& ListFunctions();

// Colours a text walked token by token from its start.
Colouring ColouriseText(std::string_view text);

// The list link of the function call that starts at text[0] (a function
// name followed by "("): false when the name is no list function or its
// first argument is not a quoted text.
bool MarkListArgument(std::string_view text, ListLink& link);

// The list name and kind for a double click at `caret` of a line: back to
// the nearest "(" before the caret, then to the start of the function name
// before it; the name between the first pair of quotes after the "(".
bool ListNameAt(std::string_view line, size_t caret, std::string& name, std::string& kind);

// The ten colours (red in the low byte, then green, then blue) of
// "ColourComment", ..., "ColourText" of key "hmpro", path "/"; missing
// values keep their defaults. Plain is black and Link blue.
struct SyntaxColours {
  unsigned colour[kColourClassCount];
  SyntaxColours();
  void Load();
  unsigned operator[](ColourClass c) const { return colour[int(c)]; }
};

// Where an engine error of the include text followed by the body lands in
// the body: its offsets less the include's length (not below 0, not past
// the body) and its line less the include's line count (line feeds).
struct EditorError {
  size_t start = 0;
  size_t end = 0;
  int line = 0;
};
EditorError ErrorInBody(int start, int end, int line, std::string_view include, size_t bodyLength);
