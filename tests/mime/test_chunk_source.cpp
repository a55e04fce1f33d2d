// Chunk read straight from a message in memory against the same bytes
// read through a stdio stream (the reference path): the structure, every
// header field, header text, decoded and raw body, defects and the header
// and body words of every part, for a table of awkward messages (block
// and piece borders, limits, the end of the data in odd places) and for
// every corpus message in its stored form.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chunk.h"
#include "chunk_internal.h"
#include "corpus.h"
#include "storedform.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Everything a reader of the parts can see, as text, part by part.
std::vector<std::string> Describe(ChunkSource source, const ChunkLimits& limits) {
  // One limits object is shared through a shared_ptr and given to the root chunk. Parse fills
  // parts, starting from that root pushed first.
  auto shared = std::make_shared<const ChunkLimits>(limits);
  ChunkList parts;
  parts.push_back(std::make_unique<Chunk>(0, shared));
  parts[0]->Parse(true, source, parts);
  std::vector<std::string> out;
  for (auto& c : parts) {
    // Words are counted first, so HeaderWords and BodyWords hold tables to describe.
    c->CountHeaderWords(source);
    c->CountBodyWords(source);
    // Each part becomes one text: offsets, depth, defects, header text, each header pair, the
    // decoded body or its absence, the raw body, both word tables with sizes, totals and every
    // word's count in sorted order, and a macro expansion. Any difference anywhere shows as
    // unequal strings.
    std::string d = "start " + std::to_string(c->Start()) + " body " + std::to_string(c->BodyStart()) + " end " +
                    std::to_string(c->End()) + " depth " + std::to_string(c->Depth()) + " defects " +
                    std::to_string(c->Defects()) + "\nheader[" + c->HeaderText() + "]\n";
    for (const auto& [name, value] : c->Headers()) d += name + "=" + value + "\n";
    const std::string* decoded = c->DecodedBody();
    d += decoded ? "decoded[" + *decoded + "]\n" : "no decoded body\n";
    d += "raw[" + c->ReadRawBody(source) + "]\n";
    for (const ChunkWords* words : {&c->HeaderWords(), &c->BodyWords()}) {
      d += "words " + std::to_string(words->size()) + "/" + std::to_string(words->total()) + ":";
      for (std::string_view w : words->Sorted()) d += " " + std::string(w) + "*" + std::to_string(words->Count(w));
      d += "\n";
    }
    std::string macro;
    // The template mixes an upper-case, a lower-case and an unknown macro name, so name matching
    // and the handling of unknown names are compared too.
    c->ExpandMacros(source, macro, "<%%SUBJECT%%|%%content-type%%|%%none%%>");
    d += macro;
    out.push_back(std::move(d));
  }
  return out;
}

// Empty when reading the message in memory gives what the stream gives;
// else the first difference.
std::string Difference(const std::string& message, const ChunkLimits& limits = {}) {
  // The unique_ptr closes the stream on every return path.
  std::string copy = message;  // fmemopen wants a writable buffer
  std::unique_ptr<FILE, int (*)(FILE*)> f(fmemopen(copy.data(), copy.size(), "rb"), &std::fclose);
  if (!f) return "fmemopen failed";
  // Both reads use the same limits, so any difference comes from the source alone.
  std::vector<std::string> streamed = Describe(f.get(), limits);
  std::vector<std::string> inMemory = Describe(ChunkSource(std::string_view(message)), limits);
  // A different part count is reported before any part text. Otherwise the first differing part is
  // shown both ways, each cut to 2000 characters.
  if (streamed.size() != inMemory.size())
    return std::to_string(inMemory.size()) + " parts in memory, " + std::to_string(streamed.size()) + " streamed";
  for (size_t i = 0; i < streamed.size(); ++i)
    if (streamed[i] != inMemory[i])
      return "part " + std::to_string(i + 1) + ":\n-- in memory --\n" + inMemory[i].substr(0, 2000) +
             "\n-- streamed --\n" + streamed[i].substr(0, 2000);
  return "";
}

// Wraps inner in a top-level multipart/mixed with boundary b1 and one preamble line. inner
// supplies the boundary lines and parts.
std::string Multipart(const std::string& inner) {
  return "From: a@example.test\r\nSubject: parts\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "preamble\r\n" +
         inner;
}

TEST(ChunkSource, AwkwardMessagesReadAlike) {
  // Limits low enough for the cases given them: depth 2, three parts and 40 header bytes. The
  // 100-byte subject of "header past the kept bytes" goes over the last one.
  ChunkLimits tight;
  tight.maxDepth = 2;
  tight.maxParts = 3;
  tight.maxHeaderBytes = 40;
  const std::string qpAtBlockEdge = [] {
    // An "=" escape split by the 256 kB block border of the decoders.
    std::string body(256 * 1024 - 1, 'q');
    // The body holds 262143 "q" bytes, so the "=" of "=41" is the last byte before the 256 kB mark
    // from the body start and "41" lies after it.
    return "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + body + "=41=\r\nend\r\n";
  }();
  const std::string base64Long = [] {
    std::string body;
    // 12000 lines of 64 characters plus CRLF make 792000 bytes, spanning several blocks. The
    // closing "QQ=" is a two-character group with one pad, followed by a trailer line.
    for (int i = 0; i < 12000; ++i) body += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2\r\n";
    return "Content-Transfer-Encoding: base64\r\n\r\n" + body + "QQ=\r\ntrailer\r\n";
  }();
  struct Case {
    const char* what;
    std::string message;
    ChunkLimits limits;
  } cases[] = {
      {"empty", "", {}},
      {"one line without an end", "Subject: x", {}},
      {"header without its empty line", "A: 1\r\nB: 2\r\n", {}},
      {"header only", "A: 1\r\n\r\n", {}},
      {"stored end line", "A: 1\r\n\r\nbody\r\n.\r\n", {}},
      {"LF line ends", "A: 1\nB:\n folded\n\nbody\nmore", {}},
      {"folds, colonless lines and NUL", std::string("A: 1\r\n\tfold\r\nno colon\r\nB: x\0y\r\n\r\nb", 34), {}},
      {"line longer than a piece",
       "X-Long: " + std::string(3 * chunk_internal::kLinePieceMax + 7, 'L') + "\r\nSubject: after\r\n\r\nbody\r\n",
       {}},
      {"header past the kept bytes", "Subject: " + std::string(100, 's') + "\r\nFrom: f\r\n\r\nbody\r\n", tight},
      {"multipart",
       Multipart("--b1\r\nContent-Type: text/plain\r\n\r\none two\r\n--b1\r\nContent-Type: text/html\r\n\r\n"
                 "<p>three<br>four</p>\r\n--b1--\r\nepilogue\r\n"),
       {}},
      {"nested beyond the limits",
       Multipart("--b1\r\nContent-Type: multipart/alternative; boundary=b2\r\n\r\n--b2\r\nContent-Type: "
                 "multipart/mixed; boundary=b3\r\n\r\n--b3\r\n\r\ndeep\r\n--b3--\r\n--b2\r\n\r\nx\r\n--b2--\r\n"
                 "--b1\r\n\r\ny\r\n--b1\r\n\r\nz\r\n--b1--\r\n"),
       tight},
      {"boundary never comes", Multipart("no boundary line at all\r\n"), {}},
      {"part closed by the end of the data", Multipart("--b1\r\nContent-Type: text/plain\r\n\r\nopen"), {}},
      {"part closed by the stored end line", Multipart("--b1\r\n\r\ntext\r\n.\r\n--b1--\r\n"), {}},
      {"quoted-printable across a block border", qpAtBlockEdge, {}},
      {"quoted-printable ending in =", "Content-Transfer-Encoding: quoted-printable\r\n\r\nab=", {}},
      {"base64 over several blocks", base64Long, {}},
      {"incomplete base64", "Content-Transfer-Encoding: base64\r\n\r\nQUJDR", {}},
      {"uuencode", "Content-Transfer-Encoding: x-uuencode\r\n\r\nbegin 644 a\r\n#86)C\r\n`\r\nend\r\n", {}},
      {"uuencode without begin", "Content-Transfer-Encoding: uuencode\r\n\r\nnothing here\r\n", {}},
  };
  // Each case is read both ways under its own limits, and the case label names any failure.
  for (const Case& c : cases) EXPECT_EQ(Difference(c.message, c.limits), "") << c.what;
}

// The line reader alone: the same pieces, offsets and ends, seeking back,
// forward and past the end of the data.
TEST(ChunkSource, LineReaderGivesTheSamePieces) {
  // The text mixes CRLF, a bare LF, a line of over 300 bytes (far beyond the 64-byte pieces read
  // below), an empty line and a last line without an end.
  const std::string text = "one\r\ntwo\nthree" + std::string(300, 'x') + "\r\n\r\nlast";
  std::string copy = text;
  std::unique_ptr<FILE, int (*)(FILE*)> f(fmemopen(copy.data(), copy.size(), "rb"), &std::fclose);
  ASSERT_NE(f, nullptr);
  // For each seek target the walk reads pieces of at most 64 bytes. It writes each piece's line
  // offset, with "^" when the piece starts a line and "+" when it continues one. It then seeks
  // again and reads whole lines. Each pass ends with the offset reached. The targets go back to 0,
  // forward, to the exact end and 5 bytes past it.
  auto walk = [&text](ChunkSource source) {
    chunk_internal::SpoolReader reader(source, 0);
    std::string out;
    for (long seek : {0L, 4L, 0L, 9L, static_cast<long>(text.size()), static_cast<long>(text.size()) + 5}) {
      reader.Seek(seek);
      std::string_view piece;
      bool lineStart = false;
      while (reader.NextPiece(piece, lineStart, 64))
        out += std::to_string(reader.LineOffset()) + (lineStart ? "^" : "+") + std::string(piece) + "|";
      out += "@" + std::to_string(reader.Offset()) + "\n";
      reader.Seek(seek);
      std::string_view line;
      while (reader.Next(line)) out += std::to_string(reader.LineOffset()) + ":" + std::string(line) + "|";
      out += "@" + std::to_string(reader.Offset()) + "\n";
    }
    return out;
  };
  // The in-memory and streamed transcripts must match character for character.
  EXPECT_EQ(walk(ChunkSource(std::string_view(text))), walk(f.get()));
  // The range is half-open: bytes 3 to 8 of "one\r\ntwo\n..." are "\r\ntwo\n".
  EXPECT_EQ(chunk_internal::ReadRange(ChunkSource(std::string_view(text)), 3, 9), "\r\ntwo\n");
  // An end past the data is clipped to the data's end, and a start past it gives an empty string.
  EXPECT_EQ(chunk_internal::ReadRange(ChunkSource(std::string_view(text)), 3, 100000), text.substr(3));
  EXPECT_EQ(chunk_internal::ReadRange(ChunkSource(std::string_view(text)), 100000, 100010), "");
  EXPECT_EQ(chunk_internal::EndOfFile(ChunkSource(std::string_view(text))), static_cast<long>(text.size()));
}

// Every corpus message (every CorpusStride()-th) in its stored form.
TEST(ChunkSource, CorpusMessagesReadAlike) {
  const std::string corpus = hmtest::CorpusFolder();
  HM_REQUIRE(fs::exists(corpus + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
  const std::vector<std::string> files = hmtest::CorpusFiles();
  ASSERT_GE(files.size(), 6000u);
  // Every difference text the helper returns is reported as its own failure.
  for (const std::string& d : hmtest::CorpusDifferences(files, 5, [&](const std::string& path) {
         return Difference(tw::ToStoredForm(hmtest::ReadFile(path)));
       }))
    ADD_FAILURE() << d;
}

}  // namespace
