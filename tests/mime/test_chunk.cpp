// Chunk: header fields, MIME structure, transfer encodings, words, macros,
// limits and the segment dumps, on messages written to real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings_roots.h"
#include "appvalues.h"
#include "chunk.h"
#include "chunk_internal.h"
#include "testsupport.h"

namespace {

// A message in a file of its own, open for reading, and its parts list.
class Msg {
 public:
  // Writes the text into a file in a fresh temporary folder and opens it for binary reading, then
  // seeds the parts list with one Chunk at offset 0 that holds its own copy of the limits. Every
  // test reads the message through this one FILE.
  explicit Msg(const std::string& text, const ChunkLimits& limits = {}) {
    hmtest::WriteFile(path(), text);
    m_f = std::fopen(path().c_str(), "rb");
    parts.push_back(std::make_unique<Chunk>(0, std::make_shared<ChunkLimits>(limits)));
  }
  // The chunks are freed before the file is closed. Members are destroyed only after this body
  // runs, so the temporary folder outlives both the chunks and the open file.
  ~Msg() {
    parts.clear();
    if (m_f) std::fclose(m_f);
  }
  // Every Msg uses the same file name; the temporary folders keep several Msg objects alive at
  // once (as in CrlfAndLfGiveTheSameStructure) from clashing.
  std::string path() const { return m_dir / "msg00001.msg"; }
  FILE* f() const { return m_f; }
  // Numbering starts at 1 to match the parts a rule names. n = 0 wraps to the largest size_t, so
  // at() throws std::out_of_range for it as for any n past the end.
  Chunk& part(size_t n) { return *parts.at(n - 1); }  // from 1
  // A recursive Parse of the first chunk appends every nested part to parts, so the returned size
  // is the count of all parts found. NestedMultipartGivesFiveEntries calls it twice to show that a
  // second run adds no duplicates.
  size_t ParseAll() {
    parts[0]->Parse(true, m_f, parts);
    return parts.size();
  }
  std::string Body(size_t n) {
    part(n).DecodeBody(m_f);
    const std::string* b = part(n).DecodedBody();
    return b ? *b : "<none>";
  }
  // "<absent>" marks a missing field, so a field that is present with an empty value compares as
  // "" instead.
  std::string Value(size_t n, const std::string& name) {
    std::string v;
    return part(n).HeaderValue(m_f, name, v) ? v : "<absent>";
  }

  // Public so that tests can pass the list straight to Parse, as
  // NonRecursiveParseReadsTheHeaderOnly does.
  ChunkList parts;

 private:
  hmtest::TempDir m_dir;
  FILE* m_f = nullptr;
};

// Puts a CR before every LF, so "a\nb" becomes "a\r\nb". The input must be LF-only, since an
// existing "\r\n" would become "\r\r\n".
std::string Crlf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

// ---- header fields -----------------------------------------------------

TEST(Chunk, HeaderCases) {
  // One long value, used by two rows, that is far larger than a single line piece.
  const std::string longValue(100 * 1024, 'a');
  struct Case {
    const char* what;
    std::string message;
    std::string name;
    std::string value;  // "<absent>" when the field must be missing
    // The expected HeaderFieldCount. Repeated names count once, and a colon-less line or a leading
    // fold adds no field.
    size_t fields;
    std::string headerText;  // empty: everything before "\r\n\r\n" plus it
  } cases[] = {
      {"fold with one blank gives two", "Subject: a\r\n b\r\n\r\nx", "SUBJECT", "a  b", 1, {}},
      {"fold with a tab", "Subject: a\r\n\tb\r\n\r\nx", "SUBJECT", "a \tb", 1, {}},
      {"last occurrence wins", "Received: one\r\nReceived: two\r\n\r\n", "RECEIVED", "two", 1, {}},
      {"colon-less line skipped, fold still extends",
       "X-A: 1\r\nnocolon\r\n cont\r\nB: 2\r\n\r\n", "X-A", "1  cont", 2, {}},
      {"blank before colon is part of the name", "Subject : hi\r\n\r\n", "SUBJECT", "<absent>", 1, {}},
      {"blank before colon, looked up with it", "Subject : hi\r\n\r\n", "SUBJECT ", "hi", 1, {}},
      {"empty value", "X-Empty:\r\nA: 1\r\n\r\n", "X-EMPTY", "", 2, {}},
      {"leading white space dropped", "To: \t  a@b \r\n\r\n", "TO", "a@b ", 1, {}},
      {"name upper-cased", "content-TYPE: text/plain\r\n\r\n", "CONTENT-TYPE", "text/plain", 1, {}},
      {"LF line ends", "Subject: x\n y\n\nbody\n", "SUBJECT", "x  y", 1, "Subject: x\n y\n\n"},
      {"end-of-message line ends the header", "A: 1\r\nB: 2\r\n.\r\n", "B", "2", 2, "A: 1\r\nB: 2\r\n"},
      {"header up to the end of the file", "A: 1\r\nB: 2", "B", "2", 2, "A: 1\r\nB: 2"},
      {"fold before any field is dropped", " lost\r\nA: 1\r\n\r\n", "A", "1", 1, {}},
      {"NUL inside a value", std::string("A: x\0y\r\n\r\n", 10), "A", std::string("x\0y", 3), 1, {}},
      {"100 KB line read whole", "X-Long: " + longValue + "\r\nSubject: s\r\n\r\n", "X-LONG", longValue, 2, {}},
      {"line after a 100 KB line is a field of its own",
       "X-Long: " + longValue + "\r\nSubject: s\r\n\r\n", "SUBJECT", "s", 2, {}},
      {"no header at all", "\r\nbody", "SUBJECT", "<absent>", 0, "\r\n"},
      {"empty file", "", "SUBJECT", "<absent>", 0, ""},
  };
  // SCOPED_TRACE tags each failure with the row's label, because all rows share these same EXPECT
  // lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Msg m(c.message);
    EXPECT_EQ(m.Value(1, c.name), c.value);
    EXPECT_EQ(m.part(1).HeaderFieldCount(), c.fields);
    std::string text = c.headerText;
    // When no header text is given, it is derived as the prefix up to and including the first
    // "\r\n\r\n". For "Subject: a\r\n b\r\n\r\nx" that is 18 bytes, so BodyStart must also be 18.
    // The "empty file" row has no such blank line, so its text stays "" and its body starts at 0.
    if (text.empty() && c.message.find("\r\n\r\n") != std::string::npos)
      text = c.message.substr(0, c.message.find("\r\n\r\n") + 4);
    EXPECT_EQ(m.part(1).HeaderText(), text);
    // The body begins at the first byte after the header text, which includes the empty line that
    // ends the header.
    EXPECT_EQ(static_cast<size_t>(m.part(1).BodyStart()), text.size());
  }
}

// Header lines are read in pieces of kLinePieceMax: a line goes on across
// pieces, and neither a CR LF, a "." line nor a blank that begins a later
// piece of it ends the header or starts a field (rows at the piece edge).
TEST(Chunk, LongHeaderLinesAcrossPieces) {
  using chunk_internal::kLinePieceMax;
  // "X-A: " is five bytes, so the name and fill together are exactly one piece and the line end
  // falls at the start of the next piece. The fill - 1 row instead puts the CR as the last byte of
  // one piece and its LF as the first byte of the next.
  const size_t fill = kLinePieceMax - 5;  // "X-A: " and this fills one piece
  struct Case {
    const char* what;
    std::string line;   // the long line, with its line end
    std::string name;
    std::string value;
  } cases[] = {
      {"CR LF in the next piece", "X-A: " + std::string(fill, 'a') + "\r\n", "X-A", std::string(fill, 'a')},
      {"CR at the cut stays with its LF", "X-C: " + std::string(fill - 1, 'c') + "\r\n", "X-C",
       std::string(fill - 1, 'c')},
      {"\".\" line end in the next piece", "X-B: " + std::string(fill, 'b') + ".\r\n", "X-B",
       std::string(fill, 'b') + "."},
      {"blank at the start of the next piece", "X-D: " + std::string(fill, 'd') + " e\r\n", "X-D",
       std::string(fill, 'd') + " e"},
      {"three pieces", "X-E: " + std::string(3 * kLinePieceMax, 'e') + "\r\n", "X-E",
       std::string(3 * kLinePieceMax, 'e')},
      {"LF line ends", "X-F: " + std::string(fill, 'f') + "\n", "X-F", std::string(fill, 'f')},
  };
  // A Subject line follows each long line. It must still come out as the second field with value
  // "s", which proves that the long line ended where it should, neither early nor late.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string header = c.line + "Subject: s\r\n\r\n";
    Msg m(header + "body\r\n");
    EXPECT_EQ(m.Value(1, c.name), c.value);
    EXPECT_EQ(m.Value(1, "SUBJECT"), "s");
    EXPECT_EQ(m.part(1).HeaderFieldCount(), 2u);
    EXPECT_EQ(m.part(1).HeaderText(), header);
    EXPECT_EQ(m.part(1).BodyStart(), static_cast<long>(header.size()));
    // Nothing that sits at a piece edge may be reported as a defect; the whole header must parse
    // as well formed.
    EXPECT_FALSE(m.part(1).Malformed());
    EXPECT_EQ(m.Body(1), "body\r\n");
  }
}

// A 20 MB header line: the reader's buffer stays near one piece, the
// header text and the field's value are kept up to maxHeaderBytes, and
// the header still ends at its real empty line (150 MB lines took the
// proxy to 744 MB before).
TEST(Chunk, HugeHeaderLineIsReadInBoundedPieces) {
  // A value of 20 MB is far beyond both one piece and the default header limit, so the reader's
  // memory and the kept text can each be checked against a bound.
  const size_t huge = 20 * 1024 * 1024;
  const std::string head = "From: a@example.test\r\nX-Huge: ";
  const std::string tail = "\r\nSubject: after\r\n\r\n";
  const std::string message = head + std::string(huge, 'h') + tail + "the body\r\n";

  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "huge.msg", message);
  FILE* f = std::fopen((dir / "huge.msg").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  {
    // The reader is used directly to see the pieces that the parser consumes. lineStart is true
    // only for a piece that begins a new line.
    chunk_internal::SpoolReader reader(f, 0);
    std::string_view piece;
    bool lineStart = false;
    size_t lines = 0, bytes = 0;
    while (reader.NextPiece(piece, lineStart)) {
      lines += lineStart;
      bytes += piece.size();
      ASSERT_LE(piece.size(), chunk_internal::kLinePieceMax);
    }
    // The pieces together cover every byte of the file. The five line starts are From, X-Huge,
    // Subject, the empty line and the body line.
    EXPECT_EQ(bytes, message.size());
    EXPECT_EQ(lines, 5u);
    // Although the X-Huge line is 20 MB long, the buffer must stay within four pieces.
    EXPECT_LE(reader.BufferCapacity(), 4 * chunk_internal::kLinePieceMax) << "the buffer grew with the line";
  }
  // kept is the expected length of the header text: kChunkHeaderMax by default, or the lowered
  // maxHeaderBytes. A lambda builds the lowered limits because ChunkLimits is filled field by
  // field.
  struct Case {
    const char* what;
    ChunkLimits limits;
    size_t kept;
  } cases[] = {
      {"default limits", ChunkLimits{}, kChunkHeaderMax},
      {"limit lowered",
       [] {
         ChunkLimits low;
         low.maxHeaderBytes = 100;
         return low;
       }(),
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChunkList parts;
    // A fresh parts list and Chunk per row read the same open FILE, so each row parses the message
    // from scratch under its own limits.
    parts.push_back(std::make_unique<Chunk>(0, std::make_shared<ChunkLimits>(c.limits)));
    parts[0]->Parse(true, f, parts);
    Chunk& part = *parts[0];
    // The header text is cut, but BodyStart still lands at the real empty line, just before "the
    // body\r\n".
    EXPECT_EQ(part.BodyStart(), static_cast<long>(message.size() - std::string("the body\r\n").size()));
    EXPECT_EQ(part.HeaderText().size(), c.kept);
    EXPECT_EQ(part.HeaderText(), message.substr(0, c.kept));
    EXPECT_TRUE(part.Defects() & kDefectHeaderCut);
    std::string value;
    ASSERT_TRUE(part.HeaderValue(f, "FROM", value));
    EXPECT_EQ(value, "a@example.test");
    // The value is only checked when the cut falls past the start of the X-Huge value. With the
    // 100-byte limit, head is 22 + 8 = 30 bytes, so 70 'h' bytes of the value are kept.
    if (c.kept > head.size()) {
      ASSERT_TRUE(part.HeaderValue(f, "X-HUGE", value));
      EXPECT_EQ(value, std::string(c.kept - head.size(), 'h'));
    }
    // Past the limit, fields are not read: the header's end still is.
    EXPECT_FALSE(part.HeaderValue(f, "SUBJECT", value));
    // The body must still be found and decoded after a cut header, for both the decoded text and
    // wildcard matching.
    part.DecodeBody(f);
    ASSERT_NE(part.DecodedBody(), nullptr);
    EXPECT_EQ(*part.DecodedBody(), "the body\r\n");
    EXPECT_TRUE(part.WildcardMatchBody(f, "*the body*"));
  }
  std::fclose(f);
}

// Each message is built to have a single fault. Defects() is compared with ==, so the named flag
// must be the only one set, and a sound header sets none.
TEST(Chunk, HeaderDefects) {
  Msg a("A: 1\r\nno colon\r\n\r\n");
  a.part(1).ParseHeader(a.f());
  EXPECT_EQ(a.part(1).Defects(), kDefectLineWithoutColon);
  Msg b("A: 1\r\n");
  b.part(1).ParseHeader(b.f());
  EXPECT_EQ(b.part(1).Defects(), kDefectHeaderAtEof);
  // The explicit length of 8 keeps the NUL byte, which a plain C string would end at: 3 for "A: ",
  // 1 for the NUL and 4 for the two line ends.
  Msg c(std::string("A: \0\r\n\r\n", 8));
  c.part(1).ParseHeader(c.f());
  EXPECT_EQ(c.part(1).Defects(), kDefectNul);
  Msg d("A: 1\r\n\r\n");
  d.part(1).ParseHeader(d.f());
  EXPECT_FALSE(d.part(1).Malformed());
}

// Field indices start at 1 and run over names in sorted byte order, not in file order, so index 3
// is SUBJECT, whose value is "s". The loop stops at the first false, and indices 0, 5 and -1 all
// fail.
TEST(Chunk, HeaderFieldsByIndexInByteOrder) {
  Msg m("Subject: s\r\nFrom: f\r\nX-Zed: z\r\nDate: d\r\n\r\n");
  std::vector<std::string> names;
  std::string v;
  for (int i = 1; m.part(1).HeaderFieldName(m.f(), i, v); ++i) names.push_back(v);
  EXPECT_EQ(names, (std::vector<std::string>{"DATE", "FROM", "SUBJECT", "X-ZED"}));
  ASSERT_TRUE(m.part(1).HeaderFieldValue(m.f(), 3, v));
  EXPECT_EQ(v, "s");
  EXPECT_FALSE(m.part(1).HeaderFieldName(m.f(), 0, v));
  EXPECT_FALSE(m.part(1).HeaderFieldValue(m.f(), 5, v));
  EXPECT_FALSE(m.part(1).HeaderFieldValue(m.f(), -1, v));
}

// ---- structure ---------------------------------------------------------

namespace {

// The expected parts are: 1 outer multipart, 2 "first", 3 inner alternative, 4 "second" (a part
// with an empty header), 5 "third". The preamble and both epilogues belong to no child part.
const char* kNested =
    "Subject: nested\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--outer\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "first\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=inner; x=y\r\n"
    "\r\n"
    "--inner\r\n"
    "\r\n"
    "second\r\n"
    "--inner\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "third\r\n"
    "--inner--\r\n"
    "inner epilogue\r\n"
    "--outer--\r\n"
    "epilogue\r\n"
    ".\r\n";

}  // namespace

// Multipart containers (parts 1 and 3) have no decoded body. Depth counts the levels of nesting,
// so part 4 inside the inner container has depth 2.
TEST(Chunk, NestedMultipartGivesFiveEntries) {
  Msg m(kNested);
  ASSERT_EQ(m.ParseAll(), 5u);
  EXPECT_EQ(m.Body(1), "<none>");
  EXPECT_EQ(m.Body(2), "first\r\n");
  EXPECT_EQ(m.Body(3), "<none>");
  EXPECT_EQ(m.Body(4), "second\r\n");
  EXPECT_EQ(m.Body(5), "third\r\n");
  EXPECT_EQ(m.part(3).Depth(), 1);
  EXPECT_EQ(m.part(4).Depth(), 2);
  // The inner multipart part ends at the closing outer boundary.
  std::string text(kNested);
  EXPECT_EQ(m.part(3).End(), static_cast<long>(text.find("--outer--")));
  // Part 5 ends where the closing inner boundary begins, so "inner epilogue" stays in part 3. The
  // top part runs to the end of the file, which includes the final "." line.
  EXPECT_EQ(m.part(5).End(), static_cast<long>(text.find("--inner--")));
  EXPECT_EQ(m.part(1).End(), static_cast<long>(text.size()));
  for (size_t i = 1; i <= 5; ++i) EXPECT_FALSE(m.part(i).Malformed()) << i;
  // A second full parse appends nothing.
  EXPECT_EQ(m.ParseAll(), 5u);
}

// The size of bodies is the expected part count. A multipart without a usable boundary yields only
// the top part, and that only counts as a defect when a boundary was named but its line never
// appears.
TEST(Chunk, StructureCases) {
  struct Case {
    const char* what;
    std::string message;
    std::vector<std::string> bodies;  // decoded body per entry
    unsigned defects1;                // defects of part 1
  } cases[] = {
      {"not multipart", "Subject: x\r\n\r\nhello\r\n.\r\n", {"hello\r\n.\r\n"}, 0},
      {"multipart without boundary parameter", "Content-Type: multipart/mixed\r\n\r\n--x\r\n\r\nb\r\n",
       {"<none>"}, 0},
      {"boundary that never comes", "Content-Type: multipart/mixed; boundary=zz\r\n\r\n--x\r\n\r\nb\r\n",
       {"<none>"}, kDefectNoBoundaryLine},
      {"last part unclosed at the end of the file",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\n",
       {"<none>", "one\r\n", "two\r\n"}, 0},
      {"last part ended by the end-of-message line",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n.\r\n",
       {"<none>", "one\r\n"}, 0},
      {"boundary that is a prefix of a longer line",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--bx\r\n\r\ntwo\r\n--b--\r\n",
       {"<none>", "one\r\n", "two\r\n"}, 0},
      {"case of the content type and of boundary=",
       "Content-Type: MULTIPART/Mixed; BOUNDARY=b\r\n\r\n--b\r\n\r\none\r\n--b--\r\n",
       {"<none>", "one\r\n"}, 0},
      {"LF line ends", "Content-Type: multipart/mixed; boundary=b\n\n--b\nA: 1\n\none\n--b--\n",
       {"<none>", "one\n"}, 0},
      {"boundary line of 5000 characters",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b" + std::string(5000, ' ') +
           "\r\n\r\none\r\n--b--\r\n",
       {"<none>", "one\r\n"}, 0},
      {"part without its empty line",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nA: 1\r\n--b--\r\n",
       {"<none>", ""}, 0},
      {"empty parts", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n--b\r\n\r\n--b--\r\n",
       {"<none>", ""}, 0},  // the second boundary line is a header line of the first part
      {"quoted boundary with blanks and ;",
       "Content-Type: multipart/mixed; boundary=\"a b;c\"\r\n\r\n--a b;c\r\n\r\none\r\n--a b;c--\r\n",
       {"<none>", "one\r\n"}, 0},
      {"blank after boundary=",
       "Content-Type: multipart/mixed; boundary= \"ab\"\r\n\r\n--ab\r\n\r\none\r\n--ab--\r\n",
       {"<none>", "one\r\n"}, 0},
      {"empty boundary parameter is none",
       "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--ab\r\n\r\none\r\n--ab--\r\n", {"<none>"}, 0},
      {"unterminated quote",
       "Content-Type: multipart/mixed; boundary=\"ab\r\n\r\n--ab\r\n\r\none\r\n--ab--\r\n",
       {"<none>", "one\r\n"}, 0},
  };
  // The count is asserted before the bodies so that a wrong structure stops the row before part()
  // can throw on a missing entry.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Msg m(c.message);
    ASSERT_EQ(m.ParseAll(), c.bodies.size());
    for (size_t i = 0; i < c.bodies.size(); ++i) EXPECT_EQ(m.Body(i + 1), c.bodies[i]) << "part " << i + 1;
    EXPECT_EQ(m.part(1).Defects(), c.defects1);
  }
}

TEST(Chunk, PartWithoutEmptyLineSwallowsLaterBoundaries) {
  // The header block of a part runs to its empty line; a boundary line in
  // it is a line without a colon.
  Msg m("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nA: 1\r\n--b\r\nB: 2\r\n\r\ntwo\r\n--b--\r\n");
  // Because the first child's header runs on until the empty line after "B: 2", B is a field of
  // part 2 and only two parts exist.
  ASSERT_EQ(m.ParseAll(), 2u);
  EXPECT_EQ(m.Value(2, "B"), "2");
  EXPECT_EQ(m.Body(2), "two\r\n");
}

// With recursion off, Parse returns true after reading the header and adds no entries. A later
// full parse still finds all five parts, so reading only the header first does not block it.
TEST(Chunk, NonRecursiveParseReadsTheHeaderOnly) {
  Msg m(kNested);
  EXPECT_TRUE(m.part(1).Parse(false, m.f(), m.parts));
  EXPECT_EQ(m.parts.size(), 1u);
  EXPECT_TRUE(m.part(1).HeaderParsed());
  EXPECT_EQ(m.Value(1, "SUBJECT"), "nested");
  EXPECT_EQ(m.ParseAll(), 5u);  // then the whole structure
}

// The line end does not change the structure. The text body keeps its own line ends, while base64
// ignores them, so both decode to "hello".
TEST(Chunk, CrlfAndLfGiveTheSameStructure) {
  std::string lf =
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nline one\nline two\n"
      "--b\nContent-Transfer-Encoding: base64\n\naGVs\nbG8=\n--b--\n";
  Msg a(lf), b(Crlf(lf));
  ASSERT_EQ(a.ParseAll(), 3u);
  ASSERT_EQ(b.ParseAll(), 3u);
  EXPECT_EQ(a.Body(2), "line one\nline two\n");
  EXPECT_EQ(b.Body(2), "line one\r\nline two\r\n");
  EXPECT_EQ(a.Body(3), "hello");
  EXPECT_EQ(b.Body(3), "hello");
}

// ---- limits ------------------------------------------------------------

namespace {

// n multipart levels, each holding the next, with a text part inside the
// innermost one.
std::string Nested(int levels) {
  // Each level opens with a Content-Type header and its first boundary line. The closing lines are
  // prepended so they come innermost first: with levels = 2, tail is "--b1--\r\n--b0--\r\n". The
  // result has levels + 1 parts.
  std::string head, tail;
  for (int i = 0; i < levels; ++i) {
    head += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
            std::to_string(i) + "\r\n";
    tail = "--b" + std::to_string(i) + "--\r\n" + tail;
  }
  return head + "Content-Type: text/plain\r\n\r\ndeep text\r\n" + tail + ".\r\n";
}

}  // namespace

// With maxDepth 2, the multipart at depth 2 is not split. Its whole raw text, including the deeper
// boundary lines, becomes its body, so only a substring test is possible. Wildcard matching and
// word counting still work on that body.
TEST(Chunk, NestingBeyondTheLimitIsReadAsBody) {
  ChunkLimits limits;
  limits.maxDepth = 2;
  Msg m(Nested(3), limits);
  ASSERT_EQ(m.ParseAll(), 3u);
  EXPECT_EQ(m.part(3).Depth(), 2);
  EXPECT_EQ(m.part(3).Defects(), kDefectDepthLimit);
  std::string body = m.Body(3);
  EXPECT_NE(body.find("deep text"), std::string::npos);
  EXPECT_TRUE(m.part(3).WildcardMatchBody(m.f(), "*deep text*"));
  m.part(3).CountBodyWords(m.f());
  EXPECT_EQ(m.part(3).BodyWordCount(m.f(), "DEEP"), 1);
}

// With the defaults, 500 levels stop at kChunkMaxDepth, and the last entry carries the depth
// defect. Fifty levels fit, giving 51 parts with the text part innermost.
TEST(Chunk, DeepNestingWithDefaultLimits) {
  Msg m(Nested(500));
  EXPECT_EQ(m.ParseAll(), static_cast<size_t>(kChunkMaxDepth) + 1);
  EXPECT_EQ(m.parts.back()->Defects(), kDefectDepthLimit);
  Msg ok(Nested(50));
  EXPECT_EQ(ok.ParseAll(), 51u);
  EXPECT_EQ(ok.Body(51), "deep text\r\n");
}

// maxParts counts the top part as well, so a limit of 3 leaves room for only two children. The
// flag is set on part 1, and the text past the limit stays in part 1's own body, where "part5" is
// found. Without the limit, all six children and the top part give 7 entries.
TEST(Chunk, PartsBeyondTheLimitAreReadAsBody) {
  std::string msg = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int i = 0; i < 6; ++i) msg += "--b\r\n\r\npart" + std::to_string(i) + "\r\n";
  msg += "--b--\r\n";
  ChunkLimits limits;
  limits.maxParts = 3;
  Msg m(msg, limits);
  ASSERT_EQ(m.ParseAll(), 3u);
  EXPECT_EQ(m.Body(2), "part0\r\n");
  EXPECT_EQ(m.Body(3), "part1\r\n");
  EXPECT_EQ(m.part(1).Defects(), kDefectPartLimit);
  EXPECT_NE(m.Body(1).find("part5"), std::string::npos);
  Msg all(msg);
  EXPECT_EQ(all.ParseAll(), 7u);
}

// ---- bodies ------------------------------------------------------------

TEST(Chunk, TransferEncodings) {
  // rawIsDecoded compares the two pointers, not the texts. It is true only where no decoding takes
  // place ("none", "7bit" and uuencode without "begin"), while the quoted-printable bad-escape row
  // is false even though its text is unchanged.
  struct Case {
    const char* what;
    std::string header;
    std::string body;
    std::string decoded;
    bool rawIsDecoded;
  } cases[] = {
      {"none", "", "as it is =41\r\n", "as it is =41\r\n", true},
      {"7bit", "Content-Transfer-Encoding: 7bit\r\n", "x\r\n", "x\r\n", true},
      {"base64", "Content-Transfer-Encoding: base64\r\n", "aGVsbG8g\r\nd29ybGQ=\r\n", "hello world", false},
      {"base64 any case", "Content-Transfer-Encoding: BASE64\r\n", "QUJD\r\n", "ABC", false},
      {"base64 groups split across lines", "Content-Transfer-Encoding: base64\r\n", "QU\r\nJDRE\r\nVG\r\n",
       "ABCDEF", false},
      {"base64 with junk", "Content-Transfer-Encoding: base64\r\n", "QU*J\r\n!!D\r\n", "ABC", false},
      {"base64 all junk", "Content-Transfer-Encoding: base64\r\n", "!!!@@@\r\n", "", false},
      {"base64 ends at its padding", "Content-Transfer-Encoding: base64\r\n", "QUI=\r\n-- \r\nfooter text\r\n",
       "AB", false},
      {"base64 = that pads nothing is skipped", "Content-Transfer-Encoding: base64\r\n", "QUJD=QUJD\r\n", "ABCABC",
       false},
      {"base64 NUL inside a line", "Content-Transfer-Encoding: base64\r\n", std::string("QU\0JD\r\n", 7), "ABC",
       false},
      {"qp hex", "Content-Transfer-Encoding: quoted-printable\r\n", "=41=62=4a=4A\r\n", "AbJJ\r\n", false},
      {"qp soft break", "Content-Transfer-Encoding: quoted-printable\r\n", "ab=\r\ncd\r\n", "abcd\r\n", false},
      {"qp soft break LF", "Content-Transfer-Encoding: quoted-printable\r\n", "ab=\ncd\n", "abcd\n", false},
      {"qp bad escape", "Content-Transfer-Encoding: quoted-printable\r\n", "=G1 =4\r\n", "=G1 =4\r\n", false},
      {"qp = at the very end", "Content-Transfer-Encoding: quoted-printable\r\n", "ab=", "ab=", false},
      {"uuencode", "Content-Transfer-Encoding: x-uuencode\r\n",
       "begin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n", "abc", false},
      {"uuencode trailing blanks dropped", "Content-Transfer-Encoding: x-uuencode\r\n",
       "begin 644 a.txt\r\n$86)C\r\nend\r\n", std::string("abc\0", 4), false},
      {"uuencode without begin stays", "Content-Transfer-Encoding: uuencode\r\n", "#86)C\r\n", "#86)C\r\n",
       true},
      {"html", "Content-Type: text/html\r\n", "<b>Hello</b><BR>World \"q\"<p>x</td>y",
       "Hello World \"q\" x y", false},
      {"html unclosed tag", "Content-Type: text/html\r\n", "a<b c d", "a", false},
      {"enriched", "Content-Type: text/enriched\r\n", "<bold>x</bold>", "x", false},
      {"html in qp", "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n",
       "=3Cbr=3Ex", " x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The added "\r\n" is the empty line that ends the header. For the "none" row the header is
    // empty, so the message starts with that blank line and has no fields.
    std::string message = c.header + "\r\n" + c.body;
    Msg m(message);
    EXPECT_EQ(m.Body(1), c.decoded);
    // The raw body must be the file's bytes after the empty line, untouched by any decoding.
    const std::string& raw = m.part(1).ReadRawBody(m.f());
    EXPECT_EQ(raw, c.body);
    EXPECT_EQ(m.part(1).RawBody() == m.part(1).DecodedBody(), c.rawIsDecoded);
  }
}

// "QUJDR" holds one full group of four characters, which gives "ABC", and one left-over character,
// which sets kDefectBadBase64.
TEST(Chunk, IncompleteBase64IsMarked) {
  Msg m("Content-Transfer-Encoding: base64\r\n\r\nQUJDR\r\n");
  EXPECT_EQ(m.Body(1), "ABC");
  EXPECT_EQ(m.part(1).Defects(), kDefectBadBase64);
}

// WildcardMatchBody sees only the decoded text and WildcardMatchRawBody only the file's bytes. The
// multipart container has no decoded body, so even "*" fails for it, while its raw body runs from
// the first boundary line onward.
TEST(Chunk, BodyMatching) {
  Msg m(
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "aGVsbG8gd29ybGQ=\r\n--b--\r\n");
  ASSERT_EQ(m.ParseAll(), 2u);
  EXPECT_TRUE(m.part(2).WildcardMatchBody(m.f(), "hello*"));
  EXPECT_FALSE(m.part(2).WildcardMatchBody(m.f(), "*aGVs*"));
  EXPECT_TRUE(m.part(2).WildcardMatchRawBody(m.f(), "aGVsbG8*"));
  EXPECT_FALSE(m.part(1).WildcardMatchBody(m.f(), "*"));  // multipart: no body
  EXPECT_TRUE(m.part(1).WildcardMatchRawBody(m.f(), "--b*aGVs*"));
}

// ---- words -------------------------------------------------------------

TEST(Chunk, WordCases) {
  // Body words are stored upper-cased, so a lower-case lookup finds nothing. "-", "." and "|"
  // split words, while "@", "#", "~", "=" and brackets stay inside them. A word longer than 40
  // characters is not counted at all, and no shorter prefix of it is counted either.
  struct Case {
    std::string body;
    std::string word;
    int count;
  } cases[] = {
      {"FREE!!! free Free", "FREE", 3},
      {"FREE!!! free Free", "free", 0},
      {"e-mail", "E", 1},
      {"e-mail", "MAIL", 1},
      {"write to a@b.com", "A@B", 1},
      {"#hash ~tilde= [x]", "#HASH", 1},
      {"#hash ~tilde= [x]", "~TILDE=", 1},
      {"#hash ~tilde= [x]", "[X]", 1},
      {"a_b:c;d`e|f", "F", 1},
      {"caf\xc3\xa9", "CAF\xc3\xa9", 1},
      {"\xa3" "5 \xac" "x", "5", 1},
      {std::string(40, 'w') + " " + std::string(41, 'y'), std::string(40, 'W'), 1},
      {std::string(40, 'w') + " " + std::string(41, 'y'), std::string(41, 'Y'), 0},
      {std::string(40, 'w') + " " + std::string(41, 'y'), std::string(40, 'Y'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " / " + c.word);
    // An empty Subject header comes before the body so that the words are taken from the body
    // alone.
    Msg m("Subject: s\r\n\r\n" + c.body);
    EXPECT_EQ(m.part(1).BodyWordCount(m.f(), c.word), c.count);
  }
}

// Header words include each field name once per occurrence (RECEIVED counts 2), without the colon.
// Body words do not appear among them. Sorted() returns the distinct words, upper-cased, in byte
// order.
TEST(Chunk, HeaderWordsIncludeFieldNames) {
  Msg m("From: a@b\r\nSubject: Free money\r\nReceived: x\r\nReceived: y\r\n\r\nbody words\r\n");
  EXPECT_EQ(m.part(1).HeaderWordCount(m.f(), "FROM"), 1);
  EXPECT_EQ(m.part(1).HeaderWordCount(m.f(), "SUBJECT"), 1);
  EXPECT_EQ(m.part(1).HeaderWordCount(m.f(), "RECEIVED"), 2);
  EXPECT_EQ(m.part(1).HeaderWordCount(m.f(), "FREE"), 1);
  EXPECT_EQ(m.part(1).HeaderWordCount(m.f(), "BODY"), 0);
  const auto& sorted = m.part(1).HeaderWords().Sorted();
  EXPECT_EQ(std::vector<std::string_view>(sorted.begin(), sorted.end()),
            (std::vector<std::string_view>{"A@B", "FREE", "FROM", "MONEY", "RECEIVED", "SUBJECT", "X", "Y"}));
}

// A multipart container gets no body words of its own; its children's words stay with the
// children.
TEST(Chunk, MultipartPartHasNoBodyWords) {
  Msg m(kNested);
  m.ParseAll();
  EXPECT_EQ(m.part(1).BodyWordCount(m.f(), "FIRST"), 0);
  EXPECT_TRUE(m.part(1).BodyWords().empty());
  EXPECT_EQ(m.part(2).BodyWordCount(m.f(), "FIRST"), 1);
}

// ---- macros ------------------------------------------------------------

TEST(Chunk, MacroExpansion) {
  // A %%NAME%% pair is replaced by the header value for NAME, whatever its case, and a missing
  // field gives an empty value. An unclosed "%%" is kept as written, and "%%%%" names nothing, so
  // it expands to "".
  struct Case {
    std::string templ;
    std::string out;
  } cases[] = {
      {"SPAM - %%SUBJECT%%", "SPAM - Cheap stuff"},
      {"%%subject%%!", "Cheap stuff!"},
      {"[%%X-MISSING%%]", "[]"},
      {"%%FROM%% / %%SUBJECT%%", "a@b / Cheap stuff"},
      {"100%% sure", "100%% sure"},
      {"a %%SUBJECT", "a %%SUBJECT"},
      {"%%%%", ""},
      {"%%USER1%%-%%USER2%%", "one-"},
      {"", ""},
  };
  // The message's own User1 field is replaced by macro 1 below. Macros 0 and 6 are not stored, as
  // the later USER0 and USER6 lookups show.
  Msg m("Subject: Cheap stuff\r\nFrom: a@b\r\nUser1: from the message\r\n\r\n");
  m.part(1).SetUserMacro(1, "one");
  m.part(1).SetUserMacro(2, "");
  m.part(1).SetUserMacro(6, "six");
  m.part(1).SetUserMacro(0, "zero");
  for (const Case& c : cases) {
    // out is preset to "old" to prove that ExpandMacros replaces its output instead of appending
    // to it.
    std::string out = "old";
    m.part(1).ExpandMacros(m.f(), out, c.templ);
    EXPECT_EQ(out, c.out) << c.templ;
  }
  std::string v;
  EXPECT_FALSE(m.part(1).HeaderValue(m.f(), "USER6", v));
  EXPECT_FALSE(m.part(1).HeaderValue(m.f(), "USER0", v));
  // Macros are entries of the header map.
  EXPECT_EQ(m.part(1).HeaderFieldCount(), 4u);  // SUBJECT, FROM, USER1, USER2
  // Setting a macro again overwrites its value in the header map.
  m.part(1).SetUserMacro(1, "changed");
  EXPECT_EQ(m.Value(1, "USER1"), "changed");
}

TEST(Chunk, MacroSetAfterParseReplacesHeaderField) {
  Msg m("User3: message\r\n\r\n");
  // Value parses the header first, so here the macro is set on a header that has already been
  // read, and it still replaces the field.
  EXPECT_EQ(m.Value(1, "USER3"), "message");
  m.part(1).SetUserMacro(3, "rule");
  EXPECT_EQ(m.Value(1, "USER3"), "rule");
}

// ---- segment dumps -----------------------------------------------------

TEST(Chunk, ChunkLoggingWritesSegmentFiles) {
  SettingsRoots roots;
  hmtest::TempDir data;
  ChunkLimits logging;
  logging.logging = true;
  // The dump folder is set before it exists, so the first Msg shows that dumping is skipped
  // without error.
  logging.dumpFolder = data / "state";
  {
    Msg m("Content-Transfer-Encoding: base64\r\n\r\nAAEC/w==\r\n", logging);
    m.part(1).DecodeBody(m.f());  // no state folder yet: skipped
    EXPECT_TRUE(hmtest::ListDir(data.path()).empty());
  }
  // The folder is created only now, so that the second Msg has a place to write its segment.
  ASSERT_EQ(mkdir((data / "state").c_str(), 0700), 0);
  {
    Msg m("Content-Transfer-Encoding: base64\r\n\r\nAAEC/w==\r\n", logging);
    m.part(1).DecodeBody(m.f());
    m.part(1).DecodeBody(m.f());  // once only
  }
  // Two decodes of the same part leave a single file.
  auto files = hmtest::ListDir(data / "state");
  ASSERT_EQ(files.size(), 1u);
  // Only the name's length and its "segment" prefix are checked, so the number inside the name can
  // vary.
  EXPECT_EQ(files[0].size(), std::string("segment00000002.dat").size());
  EXPECT_EQ(files[0].substr(0, 7), "segment");
  // The file holds the decoded bytes of the body, not its base64 text.
  EXPECT_EQ(hmtest::ReadFile(data / "state/" + files[0]), std::string("\x00\x01\x02\xff", 4));
}
