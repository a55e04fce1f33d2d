// The virus scanner's line reader: CR LF lines, bare line ends and the
// line-end length, zero bytes, header fields, block lines.
#include "scanlinereader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "storedform.h"
#include "textcase.h"
#include "uudecoder.h"
#include "testsupport.h"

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

// What a reader makes of its input: every line with the position after
// it, read as the walk reads (header fields, lines, block lines, and a
// step back after each header field), and the line-end length at the end.
std::vector<std::string> Trace(ScanLineReader& reader, const int& length) {
  std::vector<std::string> out;
  std::string text;
  int n;
  int step = 0;
  while (true) {
    int64_t before = reader.Tell();
    switch (step++ % 4) {
      case 0:
        n = reader.ReadHeaderLine(text);
        break;
      case 1:
        n = reader.ReadBlockLine(text, {"--b"});
        if (n == 0 && reader.Tell() == before) n = reader.ReadLine(text);
        break;
      case 2:
        n = reader.ReadHeaderLine(text);
        if (n > 0 && step % 8 == 3) {
          reader.Seek(before);  // the walk goes back to a field's start
          n = reader.ReadLine(text);
        }
        break;
      default:
        n = reader.ReadLine(text);
        break;
    }
    if (n <= 0) break;
    out.push_back(text + "@" + std::to_string(reader.Tell()));
  }
  out.push_back("end " + std::to_string(n) + " length " + std::to_string(length));
  return out;
}

// The reader over bytes in memory gives what the stream reader gives.
void ExpectSameAsStream(const std::string& input) {
  FilePtr f = TextFile(input);
  int streamLength = kScanLineEndLength;
  ScanLineReader stream(f.get(), streamLength);
  int memoryLength = kScanLineEndLength;
  ScanLineReader memory(std::string_view(input), memoryLength);
  ASSERT_EQ(Trace(memory, memoryLength), Trace(stream, streamLength));
  // Lines read as views (of the bytes, or of the copy when a line holds a
  // zero byte) are the stream's lines, with the same positions.
  FilePtr g = TextFile(input);
  int lineLength = kScanLineEndLength;
  ScanLineReader lines(g.get(), lineLength);
  int viewLength = kScanLineEndLength;
  ScanLineReader views(std::string_view(input), viewLength);
  std::string line, scratch;
  std::string_view view;
  for (;;) {
    int a = views.ReadLineView(view, scratch);
    int b = lines.ReadLine(line);
    ASSERT_EQ(a, b);
    if (a <= 0) break;
    ASSERT_EQ(view, line);
    ASSERT_EQ(views.Tell(), lines.Tell());
  }
  EXPECT_EQ(viewLength, lineLength);
}

TEST(ScanLineReader, FromMemoryAsFromAStream) {
  const std::vector<std::string> inputs = {
      "a\r\nb\r\n", "a\r\nbc", "a\nb\n\nc\n", "a\n\nb\n", "a\r\n\nb", "a\r\n\rb", "a\r\n\r\nb", "a\rb\r\n",
      "a\n\n\n\nb", std::string("a\0b\r\n", 5), std::string(5000, 'x') + "\r\n", "", "\r", "\n", "\r\n\r",
      "a\r\n\r", "x\n\r\ny\r\r\n\n\rz", "Subject: a\r\n b\r\n\tc\r\nX: y\r\n\r\nbody\r\n--b\r\n..x\r\n.\r\n",
      "H: 1\r\n\tcont\n\nbody\r\n\r\n\r\n--b--\r\n",
      // Lines after a field that are read and put back: bare line ends
      // that shrink the line-end length, zero bytes read as blanks.
      "H: 1\r\nX: 2\n\n\ny\r\n", "H: 1\r\nX: 2\r\r\n\r\n", "H: 1\r\nX: 2\rY: 3\r\n",
      std::string("H: 1\r\n\0x\r\nY: 2\r\n", 16), "H: 1\r\nX", "H: 1\r\nX\n", "H: 1\n\n\nX: 2\r\n\r\nb\n\n",
      "H: 1\r\n \r\nX: 2\r\n", "A: 1\r\nb\r\nB: x\r\r\nC\nD\r\n", "A: 1\r\nb\r\nB: x\r\r\nC\rD\r\n",
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    ExpectSameAsStream(input);
  }
}

TEST(ScanLineReader, FromMemoryAsFromAStreamOverTheCorpus) {
  namespace fs = std::filesystem;
  HM_REQUIRE(fs::exists(hmtest::CorpusFolder() + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
  const std::vector<std::string> files = hmtest::CorpusFiles();
  ASSERT_GT(files.size(), 1000u);
  for (size_t i = 0; i < files.size(); i += hmtest::CorpusStride()) {
    SCOPED_TRACE(files[i]);
    std::string raw = hmtest::ReadFile(files[i]);
    // As the corpus holds it (bare LF ends) and as a stored message.
    ExpectSameAsStream(raw);
    ExpectSameAsStream(tw::ToStoredForm(raw));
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

// MayBeginBlock lets the walk skip the extractors: it must hold for
// every line the extractors would take as the start of a block.
bool ExtractorsWouldTry(std::string_view line) {
  std::string name;
  return ParseUuencodeBegin(line, name) || tw::StartsWithNoCase(line, "(This file must be converted with BinHex");
}

TEST(ScanLineReader, MayBeginBlockHoldsForEveryBlockStart) {
  struct Case {
    const char* line;
    bool begins;
  };
  const Case cases[] = {
      {"begin 644 virus.com\r\n", true},
      {"BEGIN 600 a\r\n", true},
      {"Begin\t644\r\n", true},
      {"begin -1 x\r\n", true},
      {"(This file must be converted with BinHex 4.0)\r\n", true},
      {"(THIS FILE MUST BE CONVERTED WITH BINHEX 4.0)\r\n", true},
      {"beginning of the text\r\n", false},
      {" begin 644 a\r\n", false},
      {"(this is no block)\r\n", false},
      {"end\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ExtractorsWouldTry(c.line), c.begins);
    if (c.begins) {
      EXPECT_TRUE(MayBeginBlock(c.line));
    }
  }
  EXPECT_FALSE(MayBeginBlock("From: a@b\r\n"));
  EXPECT_FALSE(MayBeginBlock(" begin 644 a\r\n"));
  EXPECT_FALSE(MayBeginBlock(""));
}

TEST(ScanLineReader, MayBeginBlockHoldsForEveryBlockStartOverTheCorpus) {
  namespace fs = std::filesystem;
  HM_REQUIRE(fs::exists(hmtest::CorpusFolder() + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
  const std::vector<std::string> files = hmtest::CorpusFiles();
  ASSERT_GT(files.size(), 1000u);
  size_t starts = 0;
  for (size_t i = 0; i < files.size(); i += hmtest::CorpusStride()) {
    const std::string text = tw::ToStoredForm(hmtest::ReadFile(files[i]));
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string_view line(text.data() + at, end - at);
      at = end;
      if (!ExtractorsWouldTry(line)) continue;
      ++starts;
      EXPECT_TRUE(MayBeginBlock(line)) << files[i] << ": " << line;
    }
  }
  RecordProperty("block starts", static_cast<int>(starts));
}

TEST(ScanLineReader, BlankLines) {
  EXPECT_TRUE(IsWhiteSpaceOnly("\r\n"));
  EXPECT_TRUE(IsWhiteSpaceOnly(" \t\r\n"));
  EXPECT_TRUE(IsWhiteSpaceOnly(""));
  EXPECT_FALSE(IsWhiteSpaceOnly(" x\r\n"));
}

}  // namespace
