// Uuencoded blocks: begin and end lines.
#include "uudecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct BeginCase {
  const char* line;
  bool begins;
  std::string name;
};

// The keyword matches in any case and must be followed by a blank or tab; the name is the first
// word after the mode.
TEST(Uudecoder, BeginLines) {
  const std::vector<BeginCase> cases = {
      {"begin 644 clam.exe\r\n", true, "clam.exe"},
      {"BEGIN 644 x\r\n", true, "x"},
      {"begin\t600 a b\r\n", true, "a"},
      {"begin 644\r\n", true, ""},
      {"begin now\r\n", true, ""},
      {"beginning 644 x\r\n", false, ""},
      {"begin", false, ""},
      {" begin 644 x\r\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Starting from "stale" shows that the parser clears the name when the line carries none.
    std::string name = "stale";
    EXPECT_EQ(ParseUuencodeBegin(c.line, name), c.begins);
    if (c.begins) {
      EXPECT_EQ(name, c.name);
    }
  }
}

// An end line needs its line end; a trailing blank after the keyword is allowed.
TEST(Uudecoder, EndLines) {
  EXPECT_TRUE(IsUuencodeEnd("end\r\n"));
  EXPECT_TRUE(IsUuencodeEnd("END \r\n"));
  EXPECT_FALSE(IsUuencodeEnd("end"));
  EXPECT_FALSE(IsUuencodeEnd("ending\r\n"));
}

}  // namespace
