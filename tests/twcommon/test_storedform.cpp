// The stored-message codec: encoding, unstuffing, and where a message ends.
#include <gtest/gtest.h>

#include <string>

#include "storedform.h"
#include "testsupport.h"

namespace {

// Each case pairs a text with its stored form. Every line end becomes CR LF, a line that begins
// with "." gets one more "." in front, and ".\r\n" closes the result, so even the empty text
// stores as the lone end line. A CR followed by something other than LF stays inside its line. A
// CR that is the text's last byte counts as a line end, so "a\r" gives "a\r\n".
TEST(StoredForm, Encode) {
  struct Case {
    const char* name;
    std::string text, stored;
  } cases[] = {
      {"empty", "", ".\r\n"},
      {"LF lines", "A: b\n\nbody\n", "A: b\r\n\r\nbody\r\n.\r\n"},
      {"CR LF lines", "A: b\r\n\r\nbody\r\n", "A: b\r\n\r\nbody\r\n.\r\n"},
      {"mixed ends", "a\r\nb\nc\r\n", "a\r\nb\r\nc\r\n.\r\n"},
      {"last line without end", "a\nb", "a\r\nb\r\n.\r\n"},
      {"CR at the very end", "a\r", "a\r\n.\r\n"},
      {"double CR keeps one", "a\r\r\n", "a\r\r\n.\r\n"},
      {"lone CR inside a line", "a\rb\n", "a\rb\r\n.\r\n"},
      {"dot lines stuffed", ".\n..x\n.y\nz.\n", "..\r\n...x\r\n..y\r\nz.\r\n.\r\n"},
      {"first line dot", ".hidden\r\n", "..hidden\r\n.\r\n"},
      {"empty lines kept", "a\n\n\n", "a\r\n\r\n\r\n.\r\n"},
      {"only a line end", "\n", "\r\n.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tw::ToStoredForm(c.text), c.stored);
  }
}

// The encoder of pieces gives what ToStoredForm gives for the whole text,
// wherever the text is cut: inside a line, between a CR and its LF, before
// a "." that begins a line, and in one-byte pieces.
TEST(StoredForm, EncodeInPiecesWhereverCut) {
  // The texts include lone and doubled CRs, a CR at the very end, and a dot right after a line
  // end, so that cuts land in every place where a byte's meaning depends on the next one.
  const std::string texts[] = {
      "",        "A: b\n\nbody\n", "A: b\r\n\r\nbody\r\n", "a\r\nb\nc\r\n", "a\nb",      "a\r",
      "a\r\r\n", "a\rb\n",          ".\n..x\n.y\nz.\n",      ".hidden\r\n",        "a\n\n\n", "\n",
      "\r",      "\r\r",            "x\r\r",                ".\r\n.\r",          "\r\n.",    "..\r\r\n.\n\r",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string whole = tw::ToStoredForm(text);
    // i and j run over every pair 0 <= i <= j <= size, so any of the three pieces may be empty.
    // For "a\r" (size 2) that is six pairs, among them (1,2), which puts the lone CR alone in the
    // middle piece.
    for (size_t i = 0; i <= text.size(); ++i) {
      for (size_t j = i; j <= text.size(); ++j) {
        tw::StoredFormEncoder encoder;
        std::string out;
        encoder.Add(std::string_view(text).substr(0, i), out);
        encoder.Add(std::string_view(text).substr(i, j - i), out);
        encoder.Add(std::string_view(text).substr(j), out);
        // Finish comes after the last Add and settles what the pieces left open: a CR with nothing
        // after it becomes a line end, and the closing ".\r\n" is added.
        encoder.Finish(out);
        EXPECT_EQ(out, whole) << "cut at " << i << " and " << j;
      }
    }
    tw::StoredFormEncoder bytewise;
    std::string out;
    // Fed one byte at a time, every CR arrives before its LF and every leading "." before the rest
    // of its line.
    for (char c : text) bytewise.Add(std::string_view(&c, 1), out);
    bytewise.Finish(out);
    EXPECT_EQ(out, whole);
  }
}

// AppendStoredLine adds CR LF after each line and stuffs a leading dot, but writes no end line; an
// empty line gives just CR LF.
TEST(StoredForm, AppendLine) {
  std::string out;
  tw::AppendStoredLine(out, "plain");
  tw::AppendStoredLine(out, ".dot");
  tw::AppendStoredLine(out, "");
  EXPECT_EQ(out, "plain\r\n..dot\r\n\r\n");
}

// Only a line that starts with two dots loses one. ".x", ".", ".\r\n" and the empty line come back
// as they are.
TEST(StoredForm, UnstuffLine) {
  struct Case {
    std::string line, plain;
  } cases[] = {
      {"..x\r\n", ".x\r\n"}, {"...\r\n", "..\r\n"}, {"..", "."},     {".\r\n", ".\r\n"},
      {".x\r\n", ".x\r\n"},  {"x..\r\n", "x..\r\n"}, {"", ""},        {".", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(tw::UnstuffLine(c.line), c.plain);
  }
}

// Decoding stops at the first line that is only "." with CR LF or with LF, and it drops that line
// and everything after it. Without such a line it unstuffs to the end of the input. Line ends are
// kept as given, so LF stays LF.
TEST(StoredForm, Decode) {
  struct Case {
    const char* name;
    std::string stored, text;
  } cases[] = {
      {"end line only", ".\r\n", ""},
      {"whole", "A: b\r\n\r\n..dot\r\nx\r\n.\r\n", "A: b\r\n\r\n.dot\r\nx\r\n"},
      {"no end line", "a\r\n..b\r\n", "a\r\n.b\r\n"},
      {"stops at the end line", "a\r\n.\r\nb\r\n", "a\r\n"},
      {"LF end line", "a\n.\n", "a\n"},
      {"first line stuffed", "..a\r\n.\r\n", ".a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tw::FromStoredForm(c.stored), c.text);
  }
  // Only CR LF texts are checked this way, because encoding turns LF into CR LF and decoding does
  // not turn it back.
  for (const char* text : {"", "a\r\n", ".\r\n..\r\nx\r\n", "A: b\r\n\r\n.\r\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(tw::FromStoredForm(tw::ToStoredForm(text)), text);  // round trip of CR LF texts
  }
}

// The "." must be followed directly by a line end: a bare ".", ". " and a stuffed ".." are not end
// lines.
TEST(StoredForm, EndLine) {
  struct Case {
    std::string line;
    bool end;
  } cases[] = {{".\r\n", true}, {".\n", true}, {".", false}, {"..\r\n", false}, {". \r\n", false}, {"\r\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(tw::IsStoredEndLine(c.line), c.end);
  }
}

// FindStoredTerminator looks for CR LF "." CR LF and returns where its first CR sits. In
// "a\r\n.\r\nb\r\n.\r\n" that is 1, and from position 2 onward it is 7, the CR after "b". A lone
// ".\r\n" has no CR LF before its dot, so it gives npos.
TEST(StoredForm, FindTerminator) {
  EXPECT_EQ(tw::FindStoredTerminator("a\r\n.\r\nb\r\n.\r\n"), 1u);
  EXPECT_EQ(tw::FindStoredTerminator("a\r\n.\r\nb\r\n.\r\n", 2), 7u);
  EXPECT_EQ(tw::FindStoredTerminator(".\r\n"), std::string::npos);  // the lone "." line is no terminator
  EXPECT_EQ(tw::FindStoredTerminator("a\r\n..\r\n"), std::string::npos);
}

// A text is complete when it is exactly ".\r\n" or ends in "\r\n.\r\n". "x.\r\n" and an LF end
// line ("a\r\n.\n") are not complete.
TEST(StoredForm, Complete) {
  struct Case {
    std::string text;
    bool complete;
  } cases[] = {
      {"", false},
      {".\r\n", true},
      {"x.\r\n", false},
      {"\r\n.\r\n", true},
      {"a\r\n.\r\n", true},
      {"a\r\n..\r\n", false},
      {"a\r\n.\n", false},
      {"a\r\n.", false},
      {"a\r\n", false},
      {"..\r\n", false},
  };
  hmtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tw::StoredTextComplete(c.text), c.complete);
    // At most five bytes, the length of "\r\n.\r\n", plus the whole size decide completeness. For
    // ".\r\n" the tail is the whole text, since the size 3 shows nothing comes before it.
    std::string tail = c.text.size() > 5 ? c.text.substr(c.text.size() - 5) : c.text;
    EXPECT_EQ(tw::StoredTailComplete(tail, c.text.size()), c.complete);
    std::string path = dir / "m.msg";
    hmtest::WriteFile(path, c.text);
    long long length = -1;
    EXPECT_EQ(tw::StoredFileComplete(path, length), c.complete);
    // length is set only for files of at least 3 bytes, the size of ".\r\n". An empty file and a
    // missing file leave it at -1.
    EXPECT_EQ(length, c.text.size() >= 3 ? static_cast<long long>(c.text.size()) : -1);
  }
  long long length = -1;
  EXPECT_FALSE(tw::StoredFileComplete(dir / "missing.msg", length));
  EXPECT_EQ(length, -1);
}

}  // namespace
