// LogFile: complete lines only, growth, LF and CR LF, lines of 1 MB, NUL
// bytes and invalid UTF-8, and a file cut short, replaced or removed while
// shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "logfile.h"
#include "testsupport.h"

namespace {

void Append(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

std::string LineOf(const LogFile& f, size_t n) {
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
  EXPECT_EQ(f.Refresh(), LogChange::Truncated);
  ASSERT_EQ(f.LineCount(), 1u);
  EXPECT_EQ(LineOf(f, 0), "new 1");

  // Replaced by another file, even a longer one.
  hmtest::WriteFile(dir / "other", "other 1\r\nother 2\r\nother 3\r\nother 4\r\n");
  ASSERT_EQ(std::rename((dir / "other").c_str(), path.c_str()), 0);
  EXPECT_EQ(f.Refresh(), LogChange::Replaced);
  ASSERT_EQ(f.LineCount(), 4u);
  EXPECT_EQ(LineOf(f, 0), "other 1");

  // Removed (the proxy's tidying): still shown as it was.
  ASSERT_EQ(::unlink(path.c_str()), 0);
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
