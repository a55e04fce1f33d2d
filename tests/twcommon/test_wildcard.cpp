// Wildcard matching over a table and against a plain backtracking matcher,
// stristr, and case change of ASCII letters.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>
#include <ostream>
#include <string>
#include <string_view>

#include "corpus.h"
#include "testsupport.h"
#include "utilities.h"

namespace {

struct WildcardCase {
  const char* pattern;
  const char* text;
  bool match;
};

std::string Visible(const char* s) {
  std::string out;
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 0x20 || c >= 0x7f) out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    else out += static_cast<char>(c);
  }
  return out;
}

void PrintTo(const WildcardCase& c, std::ostream* os) {
  *os << "'" << Visible(c.pattern) << "' ~ '" << Visible(c.text) << "'";
}

class WildcardTable : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardTable, Matches) {
  const WildcardCase& c = GetParam();
  std::string text = c.text;
  std::string before = text;
  char* end = nullptr;
  EXPECT_EQ(WildcardMatch(text.data(), c.pattern, &end), c.match)
      << "pattern '" << c.pattern << "' text '" << c.text << "'";
  EXPECT_EQ(text, before) << "the text must come back unchanged";
  ASSERT_NE(end, nullptr);
  EXPECT_GE(end, text.data());
  EXPECT_LE(end, text.data() + text.size());
}

const WildcardCase kCases[] = {
    // stars
    {"*", "", true},
    {"*x", "", false},
    {"a*", "a", true},
    {"a*", "abc\r\ndef", true},
    {"*b*", "abc", true},
    {"a*c", "abbbc", true},
    {"a*c", "abbbd", false},
    {"a*?", "a", false},  // the rest after a star is never tried at the end
    {"a**", "a", false},
    {"a**", "ab", true},
    {"*a*a*b", "aaaaaaaaab", true},
    {"*a*a*b", "aaaaaaaaaa", false},
    // letters, case
    {"abc", "ABC", true},
    {"abc", "abcd", false},
    {"abcd", "abc", false},
    {"", "", true},
    {"", "a", false},
    // question mark
    {"abc?", "abc", true},  // at the end of the text the match is true at once
    {"a?c", "abc", true},
    {"?", "\r", false},
    {"?", "\n", false},
    {"a?c", "a\nc", false},
    // sets
    {"[a-c]", "b", true},
    {"[a-c]", "B", false},
    {"[^0-9]", "x", true},
    {"[^0-9]", "5", false},
    {"[^0-9]", "", false},
    {"[-a]", "a", false},
    {"[-a]", "-", false},
    {"[abc", "b", true},  // an open set runs to the end of the pattern
    {"x[xyz]y", "xzy", true},
    {"[*]", "*", true},
    {"[*]", "a", false},
    // escapes
    {"\\*", "*", true},
    {"\\*", "a", false},
    {"a\\", "a\\", true},
    {"\\?", "?", true},
    // line anchors
    {"^From*", "From: x", true},
    {"^From*", "Re: From: x", false},
    {"*^X-Spam*", "Subj: a\r\nX-Spam: y", true},
    {"*^X-Spam*", "Subj: a X-Spam: y", false},
    {"a^b", "a\r\nb", true},
    // negation
    {"!*viagra*", "buy VIAGRA now", false},
    {"!*viagra*", "buy flowers", true},
    {"!_x", "_x", false},  // only one prefix: "_" is a letter here
    {"!_x", "x", true},
    // per-line testing
    {"_Subject: *free*", "Subject: get\r\nfree", false},
    {"_Subject: *free*", "x\r\nSubject: free stuff", true},
    {"_^Subject:*", "To: a\r\nSubject: b", true},
    {"_abc", "x\r\nabc\r\ny", true},
    {"_abc", "x\nabc\ny", false},  // only CR LF ends a line
    {"_*", "", true},
    // "!" and "_" later in the pattern are plain characters
    {"a!b", "a!B", true},
    {"a_b", "A_b", true},
    // bytes above 0x7f
    {"caf\xe9*", "caf\xe9 au lait", true},
    {"[\xe0-\xef]", "\xe9", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, WildcardTable, ::testing::ValuesIn(kCases));

TEST(Wildcard, EndPointsAtTheEndAfterAMatch) {
  std::string text = "hello world";
  char* end = nullptr;
  ASSERT_TRUE(WildcardMatch(text.data(), "hello*", &end));
  EXPECT_EQ(end, text.data() + text.size());
  std::string lines = "one\r\ntwo\r\nthree";
  ASSERT_TRUE(WildcardMatch(lines.data(), "_tw?", &end));
  EXPECT_EQ(std::string(lines.data(), end), "one\r\ntwo");
}

TEST(Wildcard, NullArgumentsDoNotMatch) {
  std::string text = "a";
  EXPECT_FALSE(WildcardMatch(nullptr, "*", nullptr));
  EXPECT_FALSE(WildcardMatch(text.data(), nullptr, nullptr));
}

// Each thread keeps the work space of one match for the next: matches of
// long and short patterns one after another answer as each alone would.
TEST(Wildcard, LongAndShortPatternsOneAfterAnother) {
  std::string longPattern;
  for (int i = 0; i < 3000; ++i) longPattern += "a*";
  struct Case {
    std::string text;
    std::string pattern;
    bool matches;
  } cases[] = {
      {std::string(3000, 'a'), longPattern, true},  {"ab", "a*", true},         {"ba", "a*", false},
      {std::string(2999, 'a'), longPattern, false}, {"x?y", "x[?]y", true},     {"xzy", "x[?]y", false},
      {std::string(3000, 'a'), longPattern, true},  {"one\r\ntwo", "_t*", true}, {"abc", "!*b*", false},
  };
  for (int round = 0; round < 2; ++round) {
    for (Case& c : cases) {
      SCOPED_TRACE(c.pattern.substr(0, 20) + " on " + c.text.substr(0, 20));
      EXPECT_EQ(WildcardMatch(c.text.data(), c.pattern.c_str(), nullptr), c.matches);
    }
  }
}

TEST(Wildcard, ManyStarsOnLongTextStayFast) {
  // Backtracking over every star would never end here; the result must
  // come back at once (the benchmark measures how fast).
  std::string text(200000, 'a');
  std::string pattern;
  for (int i = 0; i < 20; ++i) pattern += "*a";
  pattern += "*b";
  EXPECT_FALSE(WildcardMatch(text.data(), pattern.c_str(), nullptr));
  text.back() = 'b';
  EXPECT_TRUE(WildcardMatch(text.data(), pattern.c_str(), nullptr));
}

TEST(Stristr, FindsAnyCase) {
  const char* text = "Hello World";
  EXPECT_EQ(stristr(text, "WORLD"), text + 6);
  EXPECT_EQ(stristr(text, "lo w"), text + 3);
  EXPECT_EQ(stristr(text, "worlds"), nullptr);
  EXPECT_EQ(stristr("", "a"), nullptr);
  EXPECT_EQ(stristr(text, ""), text);
  EXPECT_EQ(stristr("aaab", "AAB"), static_cast<const char*>("aaab") + 1);
}

TEST(StringCase, OnlyAsciiLettersChange) {
  std::string s = "Abc-\xc9z9";
  stringUpper(s);
  EXPECT_EQ(s, "ABC-\xc9Z9");
  stringLower(s);
  EXPECT_EQ(s, "abc-\xc9z9");
}

}  // namespace

// A plain backtracking matcher written straight from the pattern rules,
// used to check the fast matcher on many small random cases.
namespace reference {

bool Lit(char a, char b) { return toupper(static_cast<unsigned char>(a)) == toupper(static_cast<unsigned char>(b)); }

bool InSet(const char* s, const char* e, char c) {
  signed char sc = static_cast<signed char>(c);
  while (s < e) {
    if (*s == '-') {
      s += 2;
      continue;
    }
    if (e - s > 2 && s[1] == '-') {
      if (sc >= static_cast<signed char>(s[0]) && sc <= static_cast<signed char>(s[2])) return true;
      s += 3;
      continue;
    }
    if (*s == c) return true;
    ++s;
  }
  return false;
}

// 1: matched, 0: failed, 2: matched at once (a "?" at the end of the text)
int M(const char* p, const char* t, const char* begin, const char* end) {
  for (;;) {
    if (!*p) return t == end;
    switch (*p) {
      case '*': {
        if (!p[1]) return 1;
        for (const char* k = t; k < end; ++k) {
          int r = M(p + 1, k, begin, end);
          if (r) return r;
        }
        return 0;
      }
      case '?':
        if (t == end) return 2;
        if (*t == '\r' || *t == '\n') return 0;
        ++p, ++t;
        break;
      case '[': {
        const char* s = p + 1;
        bool neg = false;
        if (*s == '^') neg = true, ++s;
        const char* e = s;
        while (*e && *e != ']') ++e;
        if (t == end || InSet(s, e, *t) == neg) return 0;
        p = *e ? e + 1 : e;
        ++t;
        break;
      }
      case '\\':
        if (!p[1]) {
          if (t == end || *t != '\\') return 0;
          ++p, ++t;
        } else {
          if (t == end || !Lit(*t, p[1])) return 0;
          p += 2, ++t;
        }
        break;
      case '^':
        if (t == begin) {
          ++p;
        } else if (end - t >= 2 && t[0] == '\r' && t[1] == '\n') {
          ++p, t += 2;
        } else {
          return 0;
        }
        break;
      default:
        if (t == end || !Lit(*t, *p)) return 0;
        ++p, ++t;
    }
  }
}

bool Match(const std::string& text, const std::string& pattern) {
  const char* p = pattern.c_str();
  if (*p == '!') return !M(p + 1, text.data(), text.data(), text.data() + text.size());
  if (*p != '_') return M(p, text.data(), text.data(), text.data() + text.size()) != 0;
  size_t start = 0;
  for (;;) {
    size_t crlf = text.find("\r\n", start);
    size_t le = crlf == std::string::npos ? text.size() : crlf;
    if (M(p + 1, text.data() + start, text.data() + start, text.data() + le)) return true;
    if (crlf == std::string::npos) return false;
    start = crlf + 2;
  }
}

}  // namespace reference

TEST(Wildcard, AgreesWithPlainBacktrackingOnRandomCases) {
  const char patChars[] = "ab**?^[]-\\\r\n!_";
  const char textChars[] = "abAB\r\n-*";
  unsigned seed = 12345;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int i = 0; i < 200000; ++i) {
    std::string pattern, text;
    for (unsigned n = next(11); n > 0; --n) pattern += patChars[next(sizeof patChars - 1)];
    for (unsigned n = next(13); n > 0; --n) text += textChars[next(sizeof textChars - 1)];
    std::string copy = text;
    ASSERT_EQ(WildcardMatch(copy.data(), pattern.c_str(), nullptr), reference::Match(text, pattern))
        << "pattern '" << pattern << "' text '" << text << "'";
  }
}

// The shortcut taken when the caller does not ask where matching stopped
// (a text without the letters every match needs, looked for in the text
// or in its pair index) against the full match, for the shipped list
// patterns over the corpus texts.
TEST(WildcardCorpus, ShortcutAgreesWithTheFullMatch) {
  namespace fs = std::filesystem;
  std::string corpus = hmtest::CorpusFolder();
  HM_REQUIRE(fs::exists(corpus + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
  std::vector<std::string> patterns;
  for (auto& e : fs::directory_iterator(std::string(HM_SOURCE_DIR) + "/rules")) {
    if (e.path().extension() != ".sls") continue;
    for (std::string& line : hmtest::ReadLines(e.path())) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) patterns.push_back(line);
    }
  }
  // And header patterns of the shipped rules, whose several runs are each
  // looked for before the match: the rare ones absent, the common ones held.
  for (const char* extra : {"*name=*", "!*zzqqx*", "_^Subject: *free*", "*?ZZQQX*", "_From:*@*.com",
                            "_Received: from *(HELO yahoo.com)*", "_Received: from *[ (]helo=hotmail.com)*",
                            "_Received: from *.yahoo.com (*", "_*by *yahoo.*", "_Received: from *by *with *",
                            "_Received:*[0-9]:[0-5][0-9]:[0-5][0-9] [AaPp][Mm]*", "!_Received: from *by *esmtp*"})
    patterns.push_back(extra);
  ASSERT_GT(patterns.size(), 50u);
  size_t compared = 0, seen = 0;
  const size_t stride = hmtest::CorpusStride();
  auto index = std::make_unique<tw::WildcardTextIndex>();
  for (const char* group : {"easy-ham-1", "spam-1", "spam-2"}) {
    for (auto& e : fs::directory_iterator(corpus + "/" + group)) {
      if (seen++ % stride != 0) continue;
      std::string mail;
      if (!hmtest::ToMailText(hmtest::ReadFile(e.path()), mail)) continue;
      for (const std::string& text : {mail.substr(0, mail.find("\r\n\r\n") + 2), mail}) {
        index->Build(text);
        for (const std::string& p : patterns) {
          std::string a = text, b = text;
          char* end = nullptr;
          const bool full = WildcardMatch(b.data(), p.c_str(), &end);
          ASSERT_EQ(WildcardMatch(a.data(), p.c_str(), nullptr), full) << p << " on " << e.path();
          // And with the text's pair index, as the header matches use it.
          ASSERT_EQ(tw::WildcardMatchText(text, p.c_str(), *index), full) << p << " on " << e.path();
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 100000u / stride);
}

namespace {

// The text up to its first NUL with ASCII letters in upper case: a run is
// held when it is found in that, the plain way.
std::string UpperText(const std::string& text) {
  std::string upper = text.substr(0, std::strlen(text.c_str()));
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// The run test the shortcut makes against a plain search: runs cut from
// the corpus texts (with and without blanks and other characters without
// case), and the same runs changed by one character.
TEST(WildcardCorpus, RunTestAgreesWithAPlainSearch) {
  namespace fs = std::filesystem;
  std::string corpus = hmtest::CorpusFolder();
  HM_REQUIRE(fs::exists(corpus + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
  std::vector<std::string> texts;
  size_t seen = 0;
  const size_t stride = hmtest::CorpusStride();
  for (const char* group : {"easy-ham-1", "spam-2"})
    for (auto& e : fs::directory_iterator(corpus + "/" + group))
      if (seen++ % stride == 0) texts.push_back(hmtest::ReadFile(e.path()));
  std::vector<std::string> runs = {"YOU ARE RECEIVING THIS", "IN THE SUBJECT", "CLICK HERE", "X-MAILER:", "NAME=",
                                   "AUTHENTICATION-RESULTS:", "  ", "A ", " A"};
  for (size_t i = 0; i < texts.size() && runs.size() < 160; i += 7) {
    const std::string& t = texts[i];
    if (t.size() < 64) continue;
    size_t len = 2 + (i * 7919) % 20, at = (i * 104729) % (t.size() - len);
    std::string run = t.substr(at, len);
    if (run.find('\0') != std::string::npos) continue;
    for (char& c : run)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    runs.push_back(run);
    std::string changed = run;
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'Q' ? 'Z' : 'Q';
    runs.push_back(changed);
  }
  size_t held = 0, compared = 0;
  for (const std::string& text : texts) {
    const std::string upper = UpperText(text);
    for (const std::string& run : runs) {
      bool want = upper.find(run) != std::string::npos;
      ASSERT_EQ(tw::WildcardTextHoldsRun(text.c_str(), run), want) << run;
      held += want;
      ++compared;
    }
  }
  EXPECT_GT(held, compared / 50);
}

}  // namespace

TEST(Wildcard, TextInPlaceMatchesLikeACopyUpToItsEndOrFirstNul) {
  const std::string whole = "head body words tail";
  std::string_view inner(whole.data() + 5, 10);  // "body words", no NUL after it
  for (const char* pattern : {"body*", "*words", "*words*", "body words", "*tail*", "!*tail*", "_body*", "?*", "*"}) {
    std::string copy(inner);
    EXPECT_EQ(tw::WildcardMatchText(inner, pattern), WildcardMatch(copy.data(), pattern, nullptr)) << pattern;
  }
  const std::string withNul("before\0after", 12);
  EXPECT_TRUE(tw::WildcardMatchText(withNul, "before"));
  EXPECT_FALSE(tw::WildcardMatchText(withNul, "*after*"));
  EXPECT_TRUE(tw::WildcardMatchText(std::string_view(), ""));
  std::string empty;
  EXPECT_EQ(tw::WildcardMatchText(std::string_view(), "?"), WildcardMatch(empty.data(), "?", nullptr));
  EXPECT_FALSE(tw::WildcardMatchText("text", nullptr));
  EXPECT_EQ(tw::WildcardMatch(std::string("A b C"), "a*c"), true);
}
