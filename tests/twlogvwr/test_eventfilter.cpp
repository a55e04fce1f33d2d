// EventFilter and FilteredLines: patterns of filter texts, the type flags,
// literal and wildcard texts against WildcardMatch, and filtering that
// carries on with appended lines.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "eventfilter.h"
#include "logfile.h"
#include "testsupport.h"
#include "utilities.h"

namespace {

// kAll shows every type; kOnlyInfo hides every type but Info.
const unsigned kAll = kAllTypeFlags;
const unsigned kOnlyInfo = static_cast<unsigned>(TypeFlag::Info);

// Builds a line in the log's layout: the source left-justified in 8 characters, a space, the type
// letter, a time, an eight-digit field, then the text. A source longer than 8, such as
// VirusScanner, pushes the letter further right.
std::string Line(const char* source, char letter, const std::string& text) {
  char head[64];
  std::snprintf(head, sizeof head, "%-8s %c 12:00:00 0000001a ", source, letter);
  return head + text;
}

// Filters a whole file through LogFile and FilteredLines and returns the numbers of the passing
// lines. This is a second route to the answer Passes gives for one line.
std::vector<size_t> Passing(const std::string& bytes, const EventFilter& filter) {
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "hm.log", bytes);
  LogFile f;
  EXPECT_TRUE(f.Open(dir / "hm.log"));
  FilteredLines rows;
  rows.Reset(filter);
  rows.Continue(f);
  std::vector<size_t> out;
  for (size_t i = 0; i < rows.size(); ++i) out.push_back(rows[i]);
  return out;
}

}  // namespace

TEST(EventFilter, Patterns) {
  struct Row {
    const char* text;
    const char* pattern;
  };
  // A leading ! stays in front, and the rest gains a star on each side it lacks. A lone ! leaves
  // an empty rest, so the pattern is "!**".
  const Row rows[] = {
      {"", ""},
      {"error", "*error*"},
      {"!error", "!*error*"},
      {"*x", "*x*"},
      {"x*", "*x*"},
      {"!*x*", "!*x*"},
      {"!", "!**"},
  };
  for (const Row& row : rows) EXPECT_EQ(EventFilter(kAll, row.text).pattern(), row.pattern) << row.text;
}

TEST(EventFilter, NeededWhenSomethingIsHidden) {
  // Every type is shown by the All flag alone, by the five type flags alone, or by both. Only a
  // hidden type or a filter text makes filtering needed.
  EXPECT_FALSE(EventFilter(kAll, "").Needed());
  EXPECT_FALSE(EventFilter(kAll & ~static_cast<unsigned>(TypeFlag::All), "").Needed());  // all five on
  EXPECT_FALSE(EventFilter(static_cast<unsigned>(TypeFlag::All), "").Needed());
  EXPECT_TRUE(EventFilter(kOnlyInfo, "").Needed());
  EXPECT_TRUE(EventFilter(kAll, "x").Needed());
}

TEST(EventFilter, LinesThatPass) {
  struct Row {
    unsigned flags;
    const char* text;
    std::string line;
    bool passes;
  };
  // Text matches ignore case, and a leading ! inverts the match. The letters I, W, E, * and ! are
  // checked against the flags; any other letter, or a line without the layout, passes. The type
  // check and the text must both pass, and ? and [ ] keep their wildcard meaning.
  const Row rows[] = {
      {kAll, "error", Line("s", 'I', "an ERROR here"), true},
      {kAll, "error", Line("s", 'I', "an Error here"), true},
      {kAll, "error", Line("s", 'I', "nothing"), false},
      {kAll, "!error", Line("s", 'I', "an error"), false},
      {kAll, "!error", Line("s", 'I', "nothing"), true},
      {kOnlyInfo, "", Line("s", 'I', "x"), true},
      {kOnlyInfo, "", Line("s", 'W', "x"), false},
      {kOnlyInfo, "", Line("s", 'E', "x"), false},
      {kOnlyInfo, "", Line("s", '*', "x"), false},
      {kOnlyInfo, "", Line("s", '!', "x"), false},
      {kOnlyInfo, "", Line("s", '~', "x"), true},   // other letters pass
      {kOnlyInfo, "", Line("s", 'D', "x"), true},
      {kOnlyInfo, "", "no layout at all", true},
      {kOnlyInfo, "", Line("VirusScanner", 'E', "long name"), false},  // letter behind a long name
      {kOnlyInfo, "", Line("VirusScanner", 'I', "long name"), true},
      {kOnlyInfo, "x", Line("s", 'W', "x"), false},
      {kAll, "a?c", Line("s", 'I', "xxABCxx"), true},  // wildcards keep their meaning
      {kAll, "a?c", Line("s", 'I', "xxACxx"), false},
      {kAll, "[0-9]9", Line("s", 'I', "port 99"), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line + " / " + row.text);
    EventFilter filter(row.flags, row.text);
    EXPECT_EQ(filter.Passes(row.line), row.passes);
    // Filtering a file gives the same answer.
    EXPECT_EQ(Passing(row.line + "\r\n", filter).size(), row.passes ? 1u : 0u);
  }
}

TEST(EventFilter, LiteralSearchAgreesWithWildcardMatch) {
  const std::vector<std::string> lines = {
      "session  I 12:00:00 0000001a Connected to pop.example.com",
      "session  E 12:00:00 0000001a ERROR: connection reset",
      "session  * 12:00:00 0000001a <s +OK Ready",
      "",
      "x",
      "eRrOr at the end: error",
      std::string("nul\0error after a NUL", 21),
  };
  // Texts without wildcard characters, negated ones and a lone space among them. For these, the
  // literal search must give WildcardMatch's answer on every line.
  for (const char* text : {"error", "ERR", "o", "Ready", "connection reset", "zz", "!error", "!o", " "}) {
    EventFilter filter(kAll, text);
    for (const std::string& line : lines) {
      SCOPED_TRACE(std::string(text) + " in " + line);
      // WildcardMatch stops at a NUL; the literal search reads the whole line.
      if (line.find('\0') != std::string::npos) continue;
      EXPECT_EQ(filter.Passes(line), tw::WildcardMatch(line, filter.pattern().c_str()));
    }
  }
}

TEST(EventFilter, FindNoCase) {
  EXPECT_EQ(FindNoCase("abcERRORx", "error"), 3u);
  EXPECT_EQ(FindNoCase("abc", "abcd"), std::string_view::npos);
  EXPECT_EQ(FindNoCase("", "a"), std::string_view::npos);
  EXPECT_EQ(FindNoCase("xyz", ""), 0u);
  EXPECT_EQ(FindNoCase("qqqQ", "q"), 0u);
  // After "a" matches at 0 but "q" does not, the search must try again from 1; the match is found
  // at 3.
  EXPECT_EQ(FindNoCase("aaaaQ", "aq"), 3u);
  // The lengths come from the string_views, so NUL bytes are searched like any other byte.
  EXPECT_EQ(FindNoCase(std::string_view("a\0b", 3), std::string_view("\0b", 2)), 1u);
}

TEST(EventFilter, WholeFilesAndAppendedLines) {
  hmtest::TempDir dir;
  std::string path = dir / "hm.log";
  std::string bytes;
  for (int i = 0; i < 10000; ++i)
    bytes += Line("session", i % 3 == 0 ? 'E' : 'I', i % 7 == 0 ? "an error " + std::to_string(i) : "fine") + "\r\n";
  // The last line has no line end, so LineCount stops at 10000.
  hmtest::WriteFile(path, bytes + "session  E 12:00:00 0000001a error but partial");
  LogFile f;
  ASSERT_TRUE(f.Open(path));
  ASSERT_EQ(f.LineCount(), 10000u);

  struct Row {
    unsigned flags;
    const char* text;
    size_t expected;
  };
  size_t errors = 0, sevens = 0, both = 0;
  for (int i = 0; i < 10000; ++i) {
    errors += i % 3 == 0;
    sevens += i % 7 == 0;
    both += i % 3 == 0 && i % 7 == 0;
  }
  const Row rows[] = {
      {kAll, "", 10000},
      {kAll, "error", sevens},
      {kAll, "!error", 10000 - sevens},
      {static_cast<unsigned>(TypeFlag::Error), "", errors},
      {static_cast<unsigned>(TypeFlag::Error), "error", both},
      {static_cast<unsigned>(TypeFlag::Error), "!error", errors - both},
      {kAll, "err*r", sevens},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    FilteredLines rows;
    rows.Reset(EventFilter(row.flags, row.text));
    // Continue returns how many newly read lines pass. A second call with nothing new returns 0.
    EXPECT_EQ(rows.Continue(f), row.expected);
    EXPECT_EQ(rows.Continue(f), 0u);
  }

  // The partial line is filtered once it is complete, and no earlier.
  FilteredLines filtered;
  filtered.Reset(EventFilter(kAll, "error"));
  filtered.Continue(f);
  EXPECT_EQ(filtered.size(), sevens);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "\r\nsession  I 12:00:00 0000001a fine\r\n";
  }
  f.Refresh();
  EXPECT_EQ(filtered.Continue(f), 1u);
  EXPECT_EQ(filtered[filtered.size() - 1], 10000u);
  EXPECT_EQ(filtered.RowAtOrAfter(10000), filtered.size() - 1);
}

TEST(EventFilter, LongLinesAreTestedWhole) {
  // A line of 1500 characters, and one of 1 MB, each tested once.
  std::string longLine = Line("s", 'I', std::string(1500, 'x') + "needle");
  std::string mb = Line("s", 'W', std::string(1 << 20, 'y') + "needle");
  EXPECT_EQ(Passing(longLine + "\r\n" + mb + "\r\n", EventFilter(kAll, "needle")), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(Passing(longLine + "\r\n" + mb + "\r\n", EventFilter(kOnlyInfo, "")), (std::vector<size_t>{0}));
  EXPECT_EQ(Passing(longLine + "\r\n", EventFilter(kAll, "!needle")), (std::vector<size_t>{}));
}
