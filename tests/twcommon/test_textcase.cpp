// Case-insensitive comparison, case-changed copies and token splitting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textcase.h"

namespace {

// Each row says whether a equals b, starts with it, ends with it and contains it, ignoring the
// case of ASCII letters. An empty b is found in any a. Bytes above 0x7F such as 0xC4 and 0xE4 are
// compared as they stand.
TEST(TextCase, Compare) {
  struct Case {
    std::string a, b;
    bool equals, starts, ends, contains;
  } cases[] = {
      {"RETR", "retr", true, true, true, true},
      {"Subject: x", "SUBJECT:", false, true, false, true},
      {"list.LST", ".lst", false, false, true, true},
      {"abc", "", false, true, true, true},
      {"", "", true, true, true, true},
      {"", "a", false, false, false, false},
      {"ab", "abc", false, false, false, false},
      {"xAbCx", "aBc", false, false, false, true},
      {"[", "{", false, false, false, false},  // only letters fold
      {"\xC4", "\xE4", false, false, false, false},
      {"a-z", "A-Z", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(tw::EqualsNoCase(c.a, c.b), c.equals);
    EXPECT_EQ(tw::StartsWithNoCase(c.a, c.b), c.starts);
    EXPECT_EQ(tw::EndsWithNoCase(c.a, c.b), c.ends);
    EXPECT_EQ(tw::ContainsNoCase(c.a, c.b), c.contains);
  }
}

// Only ASCII letters change. Every other byte, an embedded NUL included, is copied, so each copy
// keeps the text's full length of 3 in the last case.
TEST(TextCase, Copies) {
  struct Case {
    std::string text, upper, lower;
  } cases[] = {
      {"", "", ""},
      {"Hello, World 1!", "HELLO, WORLD 1!", "hello, world 1!"},
      {"\xE4\xC4z", "\xE4\xC4Z", "\xE4\xC4z"},
      {std::string("a\0b", 3), std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tw::UpperCopy(c.text), c.upper);
    EXPECT_EQ(tw::LowerCopy(c.text), c.lower);
  }
}

TEST(TextCase, Tokens) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"", {}},
      {"   \t\r\n", {}},
      {"STAT", {"STAT"}},
      {"TOP 1 10\r\n", {"TOP", "1", "10"}},
      {"  a\t\tb  ", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string_view rest = c.text;
    std::vector<std::string> got;
    // NextToken skips leading delimiters, returns the run up to the next delimiter and moves rest
    // to that delimiter. An empty token means nothing is left, and rest is then empty. The default
    // delimiters cover blank, tab, CR and LF.
    for (std::string_view t = tw::NextToken(rest); !t.empty(); t = tw::NextToken(rest)) got.emplace_back(t);
    EXPECT_EQ(got, c.tokens);
    EXPECT_TRUE(rest.empty());
  }
  std::string_view rest = "USER  alice@host";
  EXPECT_EQ(tw::NextToken(rest), "USER");
  EXPECT_EQ(rest, "  alice@host");  // rest starts at the delimiter after the token
  std::string_view list = "a,b;;c";
  // Runs of delimiters such as ";;" yield no empty token between them.
  EXPECT_EQ(tw::NextToken(list, ",;"), "a");
  EXPECT_EQ(tw::NextToken(list, ",;"), "b");
  EXPECT_EQ(tw::NextToken(list, ",;"), "c");
}

TEST(TextCase, Trimmed) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {{"", ""}, {" \t\r\n", ""}, {" a b \r\n", "a b"}, {"x", "x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Blanks, tabs, CR and LF are removed at both ends only; the blank inside "a b" stays.
    EXPECT_EQ(tw::TrimmedView(c.text), c.trimmed);
  }
}

}  // namespace
