// LogFile: complete lines only, growth, LF and CR LF, lines of 1 MB, NUL
// bytes and invalid UTF-8, and a file cut short, replaced or removed while
// shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "logfile.h"
#include "testsupport.h"

namespace {

void Append(const std::string& path, const std::string& bytes) {
  // Binary append adds exactly the bytes given at the file's end, line ends included.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

std::string LineOf(const LogFile& f, size_t n) {
  // Copies the line out before buf, which Line is given to work in, goes out of scope.
  std::string buf;
  return std::string(f.Line(n, buf));
}

}  // namespace

TEST(LogFile, CompleteLinesOnly) {
  struct Row {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A line ends at LF, with or without a CR before it; a lone CR is text. NUL bytes and invalid
  // UTF-8 are kept as bytes, and an unfinished last line is not counted.
  const Row rows[] = {
      {"empty", "", {}},
      {"CR LF", "a\r\nbb\r\n", {"a", "bb"}},
      {"LF", "a\nbb\n", {"a", "bb"}},
      {"mixed", "a\r\nbb\nccc\r\n", {"a", "bb", "ccc"}},
      {"partial last line", "a\r\nbb", {"a"}},
      {"only a partial line", "abc", {}},
      {"CR without LF is text", "a\rb\n", {"a\rb"}},
      {"empty lines", "\r\n\n\r\n", {"", "", ""}},
      {"NUL bytes", std::string("a\0b\r\n\0\n", 7), {std::string("a\0b", 3), std::string("\0", 1)}},
      {"invalid UTF-8", "\xff\xfe\xc3(\r\n", {"\xff\xfe\xc3("}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    hmtest::TempDir dir;
    hmtest::WriteFile(dir / "hm.log", row.bytes);
    LogFile f;
    ASSERT_TRUE(f.Open(dir / "hm.log"));
    ASSERT_EQ(f.LineCount(), row.lines.size());
    for (size_t i = 0; i < row.lines.size(); ++i) EXPECT_EQ(LineOf(f, i), row.lines[i]);
  }
}

TEST(LogFile, GrowsLineByLine) {
  hmtest::TempDir dir;
  std::string path = dir / "hm.log";
  hmtest::WriteFile(path, "one\r\ntw");
  LogFile f;
  ASSERT_TRUE(f.Open(path));
  EXPECT_EQ(f.LineCount(), 1u);
  EXPECT_EQ(f.Refresh(), LogChange::None);
  // Growth that leaves the last line unfinished reports None. Once the line end arrives, "tw" and
  // "o" come back as one line, "two".
  Append(path, "o");  // still partial
  EXPECT_EQ(f.Refresh(), LogChange::None);
  EXPECT_EQ(f.LineCount(), 1u);
  Append(path, "\r\nthree\r\n");
  EXPECT_EQ(f.Refresh(), LogChange::Grew);
  ASSERT_EQ(f.LineCount(), 3u);
  EXPECT_EQ(LineOf(f, 1), "two");
  EXPECT_EQ(LineOf(f, 2), "three");
  // Past a block border of the index.
  std::string many;
  // kBlockLines more lines make the index cross at least one block border while growing.
  for (size_t i = 0; i < LineIndex::kBlockLines; ++i) many += "line " + std::to_string(i) + "\r\n";
  Append(path, many);
  EXPECT_EQ(f.Refresh(), LogChange::Grew);
  EXPECT_EQ(f.LineCount(), 3 + LineIndex::kBlockLines);
  EXPECT_EQ(LineOf(f, 3 + LineIndex::kBlockLines - 1), "line " + std::to_string(LineIndex::kBlockLines - 1));
}

TEST(LogFile, LongLines) {
  hmtest::TempDir dir;
  std::string path = dir / "hm.log";
  std::string mb(1 << 20, 'x');
  hmtest::WriteFile(path, "short\r\n" + mb + "\r\nafter\r\n");
  LogFile f;
  ASSERT_TRUE(f.Open(path));
  ASSERT_EQ(f.LineCount(), 3u);
  // MaxLineLength counts the whole line, although Line cuts it to kMaxLineRead unless a larger
  // limit is passed.
  EXPECT_EQ(f.MaxLineLength(), mb.size());
  std::string buf;
  EXPECT_EQ(f.Line(1, buf).size(), LogFile::kMaxLineRead);  // cut for showing
  EXPECT_EQ(f.Line(1, buf, mb.size()).size(), mb.size());
  EXPECT_EQ(LineOf(f, 2), "after");
}

TEST(LogFile, CutShortReplacedOrRemovedWhileShown) {
  hmtest::TempDir dir;
  std::string path = dir / "hm.log";
  hmtest::WriteFile(path, "old 1\r\nold 2\r\nold 3\r\n");
  LogFile f;
  ASSERT_TRUE(f.Open(path));
  ASSERT_EQ(f.LineCount(), 3u);

  // Cut short and written again: the old lines go.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  Append(path, "new 1\r\n");
  // Emptied and written again: Truncated, and the index is rebuilt from the new bytes.
  EXPECT_EQ(f.Refresh(), LogChange::Truncated);
  ASSERT_EQ(f.LineCount(), 1u);
  EXPECT_EQ(LineOf(f, 0), "new 1");

  // Replaced by another file, even a longer one.
  hmtest::WriteFile(dir / "other", "other 1\r\nother 2\r\nother 3\r\nother 4\r\n");
  ASSERT_EQ(std::rename((dir / "other").c_str(), path.c_str()), 0);
  // The new file is longer than the old one, yet it is still reported as Replaced rather than
  // Grew.
  EXPECT_EQ(f.Refresh(), LogChange::Replaced);
  ASSERT_EQ(f.LineCount(), 4u);
  EXPECT_EQ(LineOf(f, 0), "other 1");

  // Removed (the proxy's tidying): still shown as it was.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // After the file is removed, the lines already indexed can still be read.
  EXPECT_EQ(f.Refresh(), LogChange::Gone);
  EXPECT_EQ(f.LineCount(), 4u);
  EXPECT_EQ(LineOf(f, 3), "other 4");
}

TEST(LogFile, WhatCannotBeOpened) {
  hmtest::TempDir dir;
  LogFile f;
  EXPECT_FALSE(f.Open(dir / "missing.log"));
  EXPECT_FALSE(f.Open(dir.path()));  // a folder
  EXPECT_FALSE(f.isOpen());
  EXPECT_EQ(f.Refresh(), LogChange::None);
}

namespace {

std::string Numbered(size_t from, size_t to) {
  std::string bytes;
  // Odd numbers end in CR LF and even ones in LF, so both line ends appear throughout.
  for (size_t i = from; i < to; ++i) bytes += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  return bytes;
}

}  // namespace

TEST(LogFile, LastLinesFirstThenTheLinesBefore) {
  hmtest::TempDir dir;
  std::string path = dir / "hm.log";
  hmtest::WriteFile(path, Numbered(0, 10000) + "part");
  LogFile f;
  f.SetFirstLines(25);
  // Open indexes only the last 25 complete lines, leaving the unfinished "part" out. IndexedBytes
  // covers everything up to the last line end.
  ASSERT_TRUE(f.Open(path, Indexing::LastLinesFirst));
  // The last lines at once, the partial one left out.
  ASSERT_EQ(f.LineCount(), 25u);
  EXPECT_EQ(LineOf(f, 0), "line 9975");
  EXPECT_EQ(LineOf(f, 24), "line 9999");
  EXPECT_EQ(f.IndexedBytes(), Numbered(0, 10000).size());
  EXPECT_FALSE(f.indexComplete());

  // Lines appended meanwhile come after them.
  Append(path, "ial\r\n");
  f.WaitIndexed();
  EXPECT_EQ(f.Refresh(), LogChange::Indexed);
  EXPECT_TRUE(f.indexComplete());
  EXPECT_EQ(f.prependedLines(), 9975u);
  ASSERT_EQ(f.LineCount(), 10001u);
  for (size_t i : {0, 1, 4095, 4096, 9974, 9975, 9999}) EXPECT_EQ(LineOf(f, i), "line " + std::to_string(i));
  EXPECT_EQ(LineOf(f, 10000), "partial");
  EXPECT_EQ(f.MaxLineLength(), std::string("line 9999").size());
  EXPECT_EQ(f.Refresh(), LogChange::None);
  Append(path, "more\n");
  EXPECT_EQ(f.Refresh(), LogChange::Grew);
  EXPECT_EQ(LineOf(f, 10001), "more");
}

TEST(LogFile, LastLinesFirstOfSmallFiles) {
  struct Row {
    const char* what;
    std::string bytes;
    size_t lines;
  };
  const Row rows[] = {
      {"empty", "", 0},           {"only a partial line", "abc", 0}, {"one line", "a\r\n", 1},
      {"fewer than asked", Numbered(0, 20), 20}, {"as many as asked", Numbered(0, 25), 25},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    hmtest::TempDir dir;
    hmtest::WriteFile(dir / "hm.log", row.bytes);
    LogFile f;
    f.SetFirstLines(25);
    ASSERT_TRUE(f.Open(dir / "hm.log", Indexing::LastLinesFirst));
    EXPECT_TRUE(f.indexComplete());
    EXPECT_EQ(f.LineCount(), row.lines);
    if (row.lines) {
      EXPECT_EQ(LineOf(f, 0), row.lines == 1 ? "a" : "line 0");
    }
  }
}

TEST(LogFile, FirstLinesFirstThenTheLinesAfter) {
  hmtest::TempDir dir;
  std::string path = dir / "hm.log";
  const size_t total = 300000;  // over the megabyte read before Open returns
  hmtest::WriteFile(path, Numbered(0, total));
  LogFile f;
  ASSERT_TRUE(f.Open(path, Indexing::FirstLinesFirst));
  EXPECT_EQ(LineOf(f, 0), "line 0");
  // Open returns with the first lines indexed and the rest still to come.
  EXPECT_LT(f.LineCount(), total);
  EXPECT_FALSE(f.indexComplete());
  Append(path, "after\n");
  f.WaitIndexed();
  // Here the reading goes on at the end, so Refresh reports Grew, and the appended line follows
  // the last numbered one.
  EXPECT_EQ(f.Refresh(), LogChange::Grew);
  EXPECT_TRUE(f.indexComplete());
  ASSERT_EQ(f.LineCount(), total + 1);
  EXPECT_EQ(LineOf(f, total - 1), "line " + std::to_string(total - 1));
  EXPECT_EQ(LineOf(f, total), "after");
}

TEST(LogFile, CutShortOrReplacedWhileTheLinesBeforeAreIndexed) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "cut short");
    hmtest::TempDir dir;
    std::string path = dir / "hm.log";
    hmtest::WriteFile(path, Numbered(0, 200000));
    LogFile f;
    f.SetFirstLines(10);
    ASSERT_TRUE(f.Open(path, Indexing::LastLinesFirst));
    ASSERT_EQ(f.LineCount(), 10u);
    if (replace) {
      hmtest::WriteFile(dir / "new", "new 1\r\n");
      ASSERT_EQ(std::rename((dir / "new").c_str(), path.c_str()), 0);
    } else {
      ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    }
    // The lines known before are read past the file's end: nothing, and
    // no fault.
    EXPECT_EQ(LineOf(f, 9), replace ? "line 199999" : "");
    f.WaitIndexed();
    // The first Refresh reports the change. A second wait and Refresh let the new index finish
    // before the lines are read.
    EXPECT_EQ(f.Refresh(), replace ? LogChange::Replaced : LogChange::Truncated);
    f.WaitIndexed();
    f.Refresh();
    std::vector<std::string> lines;
    for (size_t i = 0; i < f.LineCount(); ++i) lines.push_back(LineOf(f, i));
    if (replace) {
      EXPECT_EQ(lines, std::vector<std::string>{"new 1"});
    } else {
      std::string cut = Numbered(0, 200000).substr(0, 100);
      ASSERT_EQ(lines.size(), static_cast<size_t>(std::count(cut.begin(), cut.end(), '\n')));
      EXPECT_EQ(lines.front(), "line 0");
    }
  }
}
