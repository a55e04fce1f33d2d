// The rule editor's colouring walk on a table of lines (one letter per
// character for its colour class), the list links of list functions, the
// list name under a double click, the colours from the settings, and where
// an engine error lands in the body.
#include <gtest/gtest.h>

#include <string>

#include "appvalues.h"
#include "registry.h"
#include "scriptcolour.h"
#include "settings_roots.h"

namespace {

// K keyword, . plain, t text, c comment, p preprocessor, s string,
// l label, j jump, f function, i integer variable, v string variable,
// L link.
std::string Classes(const std::string& text) {
  static const char kLetters[] = ".tcpsljfivKL";
  static_assert(sizeof kLetters - 1 == kColourClassCount);
  std::string out(text.size(), '?');
  size_t next = 0;
  for (const ColourSpan& s : ColouriseText(text).spans) {
    EXPECT_EQ(s.start, next) << "gap or overlap in: " << text;
    for (size_t i = 0; i < s.length; ++i) out[s.start + i] = kLetters[int(s.colour)];
    next = s.start + s.length;
  }
  EXPECT_EQ(next, text.size()) << text;
  return out;
}

TEST(ColouringWalk, Lines) {
  struct Case {
    const char* line;
    const char* classes;
  };
  const Case cases[] = {
      {"if x then", "KK...KKKK"},
      {"ifx", "..."},
      {"IF x THEN", "KK...KKKK"},
      {"endif", "KKKKK"},
      {"async", "KKKKK"},  // "as" comes first in the list but is not followed by a blank
      {"into", "...."},
      {"then)", "....."},  // a keyword must be followed by white space
      {"x = \"if then\"", "..t.sssssssss"},
      {"// if x then", "cccccccccccc"},
      {"a // c\nif", "..cccc.KK"},
      {"#define X 1", "ppppppp...t"},
      {":loop", "lllll"},
      {"goto loop:", "KKKK.jjjjj"},
      {"Sender$ = 1", "vvvvvvv.t.t"},
      {"n% = n% + 1", "ii.t.ii.t.t"},
      {"Len(s$)", "ffftvvt"},
      {"\"open", "sssss"},
      {"\"a\nb", "ss.."},
      {"x\t\t y", "....."},
      {"a<>b", "...."},  // a word runs to white space, ":", "(", "$" or "%"
      {"1+2", "ttt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Classes(c.line), c.classes) << "line: " << c.line;
  }
}

TEST(ColouringWalk, ListFunctionsLinkTheirQuotedFirstArgument) {
  struct Case {
    const char* line;
    const char* classes;
    const char* kind;  // null: no link
  };
  const Case cases[] = {
      {"MatchesListItem(\"Bad\", x$)", "fffffffffffffffts" "LLL" "st.vvt", "lst"},
      {"findwordinbody( \"W\")", "fffffffffffffft.s" "L" "st", "wrd"},
      {"CountHeaderPatternListHits(\"P\")", "ffffffffffffffffffffffffffts" "L" "st", "lst"},
      {"Len(\"Bad\")", "ffftssssst", nullptr},
      {"MatchesListItem(x$)", "ffffffffffffffftvvt", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Classes(c.line), c.classes) << c.line;
    Colouring col = ColouriseText(c.line);
    if (c.kind) {
      ASSERT_EQ(col.links.size(), 1u) << c.line;
      EXPECT_EQ(col.links[0].kind, c.kind);
    } else {
      EXPECT_TRUE(col.links.empty()) << c.line;
    }
  }
}

TEST(ColouringWalk, DoubleClickFindsTheListName) {
  struct Case {
    const char* line;
    size_t caret;
    bool found;
    const char* name;
    const char* kind;
  };
  const Case cases[] = {
      {"  if MatchesListItem(\"My List\", s$) then", 24, true, "My List", "lst"},
      {"FindWordInHeader(\"Words\")", 20, true, "Words", "wrd"},
      {"x = Len(\"a\")", 10, false, "", ""},
      {"MatchesListItem \"a\"", 17, false, "", ""},  // no "(" before the caret
      {"MatchesListItem(x)", 16, false, "", ""},     // no quotes
  };
  for (const Case& c : cases) {
    std::string name, kind;
    EXPECT_EQ(ListNameAt(c.line, c.caret, name, kind), c.found) << c.line;
    if (c.found) {
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(kind, c.kind);
    }
  }
}

TEST(SyntaxColours, DefaultsAndStoredValues) {
  SettingsRoots roots;
  SettingsCollection = regUser;
  SyntaxColours defaults;
  defaults.Load();
  EXPECT_EQ(defaults[ColourClass::Keyword], 0x0000FFu);
  EXPECT_EQ(defaults[ColourClass::Comment], 0x00CC33u);
  EXPECT_EQ(defaults[ColourClass::Text], 0x000080u);
  EXPECT_EQ(defaults[ColourClass::Link], 0xFF0000u);
  {
    CRegistry key;
    ASSERT_TRUE(key.CreateKey(regUser, "hmpro", "/", true));
    ASSERT_TRUE(key.SetValue("ColourKeyword", 0x123456u));
    ASSERT_TRUE(key.CloseKey());
  }
  SyntaxColours stored;
  stored.Load();
  EXPECT_EQ(stored[ColourClass::Keyword], 0x123456u);
  EXPECT_EQ(stored[ColourClass::String], 0x808080u);
}

TEST(ErrorInBody, OffsetsAndLineLessTheInclude) {
  struct Case {
    const char* include;
    int start, end, line;
    size_t bodyLength;
    size_t wantStart, wantEnd;
    int wantLine;
  };
  const Case cases[] = {
      {"", 5, 9, 2, 20, 5, 9, 2},
      {"#define A 1\r\nx = 1\r\n", 25, 30, 4, 40, 5, 10, 2},
      {"a\nb\n", 1, 2, 1, 10, 0, 0, 1},      // inside the include: the body's start
      {"a\n", 50, 60, 3, 10, 10, 10, 2},     // past the end: the body's end
  };
  for (const Case& c : cases) {
    EditorError e = ErrorInBody(c.start, c.end, c.line, c.include, c.bodyLength);
    EXPECT_EQ(e.start, c.wantStart) << c.include;
    EXPECT_EQ(e.end, c.wantEnd) << c.include;
    EXPECT_EQ(e.line, c.wantLine) << c.include;
  }
}

}  // namespace
