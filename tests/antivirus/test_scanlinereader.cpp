// The virus scanner's line reader: CR LF lines, bare line ends and the
// line-end length, zero bytes, header fields, block lines.
#include "scanlinereader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The text in a temporary file, read from its start.
FilePtr TextFile(const std::string& text) {
  FILE* f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  return FilePtr(f);
}

struct LineCase {
  const char* what;
  std::string input;
  std::vector<std::string> lines;
  int lineEndLength;
};

TEST(ScanLineReader, SplitsLikeTheMessageWalk) {
  const std::vector<LineCase> cases = {
      {"CR LF lines", "a\r\nb\r\n", {"a\r\n", "b\r\n"}, 3},
      {"a last line without line end", "a\r\nbc", {"a\r\n", "bc"}, 3},
      {"bare LF: the length drops to 1 and every LF ends a line", "a\nb\n\nc\n", {"a\n", "b\n", "\n", "c\n"}, 1},
      {"a blank bare LF line first stays with its line", "a\n\nb\n", {"a\n\n", "b\n"}, 1},
      {"CR LF LF is one line", "a\r\n\nb", {"a\r\n\n", "b"}, 3},
      {"CR LF and a lone CR is one line", "a\r\n\rb", {"a\r\n\r", "b"}, 3},
      {"CR LF CR LF is two lines", "a\r\n\r\nb", {"a\r\n", "\r\n", "b"}, 3},
      {"a lone CR ends a line", "a\rb\r\n", {"a\r", "b\r\n"}, 1},
      {"a run longer than the length is cut", "a\n\n\n\nb", {"a\n\n\n", "\n", "b"}, 1},
      {"zero bytes become blanks", std::string("a\0b\r\n", 5), {"a b\r\n"}, 3},
      {"a long line comes whole", std::string(5000, 'x') + "\r\n", {std::string(5000, 'x') + "\r\n"}, 3},
      {"empty input", "", {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FilePtr f = TextFile(c.input);
    int length = kScanLineEndLength;
    ScanLineReader reader(f.get(), length);
    std::vector<std::string> got;
    std::string line;
    int n;
    while ((n = reader.ReadLine(line)) > 0) {
      EXPECT_EQ(n, static_cast<int>(line.size()));
      got.push_back(line);
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(length, c.lineEndLength);
  }
}

TEST(ScanLineReader, HeaderFieldsTakeTheirContinuationLines) {
  FilePtr f = TextFile("Subject: a\r\n b\r\n\tc\r\nX: y\r\n\r\nbody\r\n");
  int length = kScanLineEndLength;
  ScanLineReader reader(f.get(), length);
  std::string field;
  EXPECT_EQ(reader.ReadHeaderLine(field), 20);
  EXPECT_EQ(field, "Subject: a\r\n b\r\n\tc\r\n");
  reader.ReadHeaderLine(field);
  EXPECT_EQ(field, "X: y\r\n");
  reader.ReadHeaderLine(field);
  EXPECT_EQ(field, "\r\n");
  reader.ReadHeaderLine(field);
  EXPECT_EQ(field, "body\r\n");
  EXPECT_EQ(reader.ReadHeaderLine(field), 0);
}

TEST(ScanLineReader, BlockLinesStopAtTheEndLineAndTheDelimiter) {
  FilePtr f = TextFile("..x\r\nab\r\n--b1\r\n.\r\n");
  int length = kScanLineEndLength;
  ScanLineReader reader(f.get(), length);
  std::string line;
  EXPECT_EQ(reader.ReadBlockLine(line, {"--b1"}), 4);
  EXPECT_EQ(line, ".x\r\n");  // unstuffed
  EXPECT_EQ(reader.ReadBlockLine(line, {"--b1"}), 4);
  int64_t at = reader.Tell();
  EXPECT_EQ(reader.ReadBlockLine(line, {"--b1"}), 0);
  EXPECT_EQ(reader.Tell(), at);  // the delimiter line is left for the walk
  reader.ReadLine(line);
  EXPECT_EQ(line, "--b1\r\n");
  EXPECT_EQ(reader.ReadBlockLine(line, {}), 0);
  reader.ReadLine(line);
  EXPECT_EQ(line, ".\r\n");
}

TEST(ScanLineReader, BlankLines) {
  EXPECT_TRUE(IsWhiteSpaceOnly("\r\n"));
  EXPECT_TRUE(IsWhiteSpaceOnly(" \t\r\n"));
  EXPECT_TRUE(IsWhiteSpaceOnly(""));
  EXPECT_FALSE(IsWhiteSpaceOnly(" x\r\n"));
}

}  // namespace
