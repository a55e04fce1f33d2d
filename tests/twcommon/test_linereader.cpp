// The whole-line reader: long lines, both line ends, a last line without one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "linereader.h"
#include "testsupport.h"

namespace {

// Each case writes its data to the same path and reads it back, expecting every line with its
// ending kept: only LF ends a line, so a CR not followed by LF stays inside the line as data.
TEST(LineReader, Lines) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty file", "", {}},
      {"LF", "a\nb\n", {"a\n", "b\n"}},
      {"CR LF", "a\r\nb\r\n", {"a\r\n", "b\r\n"}},
      {"last line without end", "a\nlast", {"a\n", "last"}},
      {"lone CR stays in the line", "a\rb\n", {"a\rb\n"}},
      {"empty lines", "\n\r\n\n", {"\n", "\r\n", "\n"}},
      {"long line whole", std::string(100000, 'x') + "\r\nshort\n", {std::string(100000, 'x') + "\r\n", "short\n"}},
      {"NUL inside", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
  };
  hmtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / "lines.txt";
    hmtest::WriteFile(path, c.data);
    // Binary mode keeps CR bytes as they are, on platforms that would otherwise translate line
    // ends.
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<std::string> got;
    {
      // The reader sits in its own scope so that it is destroyed before fclose closes the FILE it
      // reads from.
      tw::LineReader reader(file);
      for (std::string line; reader.Next(line);) got.push_back(line);
    }
    std::fclose(file);
    EXPECT_EQ(got, c.lines);
  }
}

}  // namespace
