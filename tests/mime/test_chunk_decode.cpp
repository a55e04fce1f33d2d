// The decoded bodies of Chunk against plain line-by-line decoders kept
// here (base64 through MimeDecodeLineEx with its carry, quoted-printable
// one line at a time, markup removed tag by tag): a table of edge cases,
// bodies larger than the block the part reader reads at once, and every
// base64, quoted-printable and HTML part of the corpus messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "chunk.h"
#include "corpus.h"
#include "mime64.h"
#include "storedform.h"
#include "testsupport.h"
#include "textcase.h"

namespace fs = std::filesystem;

namespace {

// The lines of text, each with its "\n" (the last one maybe without).
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // A last line without "\n" runs to the end of the text. The views point into text, so the
    // caller's buffer must outlive them. Example: "a\r\nb" gives "a\r\n" and "b".
    size_t lf = text.find('\n');
    size_t n = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return lines;
}

// Only the 64 alphabet characters count toward a group. "=", line ends and any other byte do not.
bool IsBase64Char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Hands each line to MimeDecodeLineEx, whose carry keeps the characters of an unfinished group
// from one call to the next, so a group split across lines decodes as one. Alongside, the scan
// tracks the place in the current group (0 to 3) to find where padding ends the data.
std::string PlainBase64(std::string_view raw, bool& incomplete) {
  std::string out;
  char carry[4] = {0, 0, 0, 0};
  size_t group = 0;
  bool done = false;
  for (std::string_view line : Lines(raw)) {
    while (!line.empty() && !done) {
      // MimeDecodeLineEx reads a C string, so a NUL would end the piece early. Each NUL instead
      // splits the line into segments, decoded in turn with the same carry.
      size_t nul = line.find('\0');
      std::string_view seg = line.substr(0, nul);
      for (size_t i = 0; i < seg.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(seg[i]);
        if (IsBase64Char(c)) {
          group = (group + 1) % 4;
        } else if (c == '=' && group >= 2) {
          // An "=" with at least two characters of its group already in is padding. The segment is
          // cut before it and done stops every loop, so text after the padding (a footer, more
          // groups) is never decoded. An "=" at group place 0 or 1 stays in the piece handed to
          // the decoder.
          seg = seg.substr(0, i);
          done = true;
          break;
        }
      }
      std::string piece(seg);
      std::vector<char> bytes(piece.size() + 8);
      int n = MimeDecodeLineEx(piece.c_str(), bytes.data(), carry);
      // A negative count from the decoder appends nothing.
      out.append(bytes.data(), static_cast<size_t>(n > 0 ? n : 0));
      if (nul == std::string_view::npos) break;
      line.remove_prefix(nul + 1);
    }
    if (done) break;
  }
  incomplete = false;
  // Characters still in the carry after the last line are an unfinished group, and MimeDecodeLine
  // makes what bytes it can of them. A single left-over character cannot make a byte, so only that
  // case counts as incomplete. Example: "QUJDR" decodes "QUJD" to "ABC" and leaves "R", so it is
  // incomplete.
  if (carry[0]) {
    char rest[4];
    int n = MimeDecodeLine(carry, rest);
    out.append(rest, static_cast<size_t>(n > 0 ? n : 0));
    incomplete = std::strlen(carry) == 1;
  }
  return out;
}

// Scans each line on its own. "=" before CRLF or LF is a soft break, dropped with the line end.
// "=" with two hex digits of either case gives one byte. Any other "=" is kept with the character
// after it, and an "=" ending the data is kept alone. Example: "=3Da=zb" gives "=a=zb". Because
// lines are scanned alone, "=4\r\n1" is not joined: "=4" stays as it is.
std::string PlainQuotedPrintable(std::string_view raw) {
  std::string out;
  for (std::string_view line : Lines(raw)) {
    size_t i = 0;
    while (i < line.size()) {
      char c = line[i];
      if (c != '=') {
        out += c;
        ++i;
        continue;
      }
      std::string_view rest = line.substr(i + 1);
      if (rest.substr(0, 2) == "\r\n") {
        i += 3;
      } else if (rest.substr(0, 1) == "\n") {
        i += 2;
      } else if (rest.size() >= 2 && tw::HexDigitValue(rest[0]) >= 0 && tw::HexDigitValue(rest[1]) >= 0) {
        out += static_cast<char>(tw::HexDigitValue(rest[0]) * 16 + tw::HexDigitValue(rest[1]));
        i += 3;
      } else if (!rest.empty()) {
        out += '=';
        out += rest[0];
        i += 2;
      } else {
        out += '=';
        i += 1;
      }
    }
  }
  return out;
}

// Each of the six listed tags, matched without regard to case, becomes one space. Any other "<"
// drops everything through the next ">", or the rest of the text when none follows. Example:
// "a<BR>b<b>c</b>" gives "a bc". "<br" without ">" is not a listed tag, so it is dropped to the
// end.
std::string PlainStripMarkup(std::string_view text) {
  static constexpr std::string_view kBlankTags[] = {"<br>", "<td>", "</td>", "<p>", "<li>", "<hr>"};
  std::string out;
  size_t r = 0;
  while (r < text.size()) {
    if (text[r] != '<') {
      out += text[r++];
      continue;
    }
    std::string_view rest = text.substr(r);
    size_t tag = 0;
    for (std::string_view t : kBlankTags)
      if (tw::StartsWithNoCase(rest, t)) tag = t.size();
    if (tag) {
      out += ' ';
      r += tag;
      continue;
    }
    size_t gt = text.find('>', r);
    r = gt == std::string_view::npos ? text.size() : gt + 1;
  }
  return out;
}

// What the plain decoders make of the part's body, or nothing for parts
// they do not cover (multipart, uuencode).
std::optional<std::string> PlainDecoded(Chunk& c, FILE* f, std::string_view message, bool& incomplete) {
  // The two header values choose the decoder. Both are matched as substrings without regard to
  // case.
  std::string type, encoding;
  c.HeaderValue(f, "CONTENT-TYPE", type);
  c.HeaderValue(f, "CONTENT-TRANSFER-ENCODING", encoding);
  if (tw::ContainsNoCase(type, "multipart") || tw::ContainsNoCase(encoding, "uue")) return std::nullopt;
  // A negative End() is read as a part that runs to the end of the message. A range that would
  // have a negative length is taken as empty.
  long end = c.End() < 0 ? static_cast<long>(message.size()) : c.End();
  std::string_view raw = message.substr(static_cast<size_t>(c.BodyStart()),
                                        static_cast<size_t>(std::max(0L, end - c.BodyStart())));
  incomplete = false;
  std::string out;
  if (tw::ContainsNoCase(encoding, "base64"))
    out = PlainBase64(raw, incomplete);
  else if (tw::ContainsNoCase(encoding, "quoted-printable"))
    out = PlainQuotedPrintable(raw);
  else
    out = std::string(raw);
  // Markup is stripped after the transfer decoding, so HTML sent in base64 or quoted-printable is
  // compared as decoded text.
  if (tw::ContainsNoCase(type, "text/html") || tw::ContainsNoCase(type, "text/enriched")) out = PlainStripMarkup(out);
  return out;
}

// Empty when every part decodes as the plain decoders do, else the first
// difference.
std::string Difference(std::string message) {
  // message is a by-value copy, so the buffer fmemopen reads stays alive until the stream is
  // closed. The loop stops at the first part that differs.
  FILE* f = fmemopen(message.data(), message.size(), "rb");
  if (!f) return "fmemopen failed";
  ChunkList parts;
  parts.push_back(std::make_unique<Chunk>(0));
  parts[0]->Parse(true, f, parts);
  std::string why;
  for (size_t i = 0; i < parts.size() && why.empty(); ++i) {
    Chunk& c = *parts[i];
    bool incomplete = false;
    std::optional<std::string> plain = PlainDecoded(c, f, message, incomplete);
    if (!plain) continue;
    c.DecodeBody(f);
    const std::string* body = c.DecodedBody();
    // Three checks per part: a decoded body exists, its bytes equal the plain result, and the
    // bad-base64 defect is set exactly when the plain decoder was left with one character.
    if (!body)
      why = "part " + std::to_string(i + 1) + ": no decoded body";
    else if (*body != *plain)
      why = "part " + std::to_string(i + 1) + ": " + std::to_string(body->size()) + " bytes against " +
            std::to_string(plain->size());
    else if (((c.Defects() & kDefectBadBase64) != 0) != incomplete)
      why = "part " + std::to_string(i + 1) + ": incomplete base64 told differently";
  }
  std::fclose(f);
  return why;
}

// A single-part message whose body follows the empty line unchanged, so the part offsets into
// message point at these bytes.
std::string Message(const std::string& type, const std::string& encoding, const std::string& body) {
  return "Subject: t\r\nContent-Type: " + type + "\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + body;
}

}  // namespace

// Each case runs as text/plain and as text/html, so the decoded bytes are also compared after
// markup removal.
TEST(ChunkDecode, EdgeCasesMatchThePlainDecoders) {
  const std::string nul(1, '\0');
  struct Case {
    const char* what;
    std::string encoding;
    std::string body;
  } cases[] = {
      {"base64 lines", "base64", "SGVsbG8g\r\nd29ybGQh\r\n"},
      {"base64 groups across lines", "base64", "SGV\r\nsbG8gd\r\n29y\r\nbGQh\r\n"},
      {"base64 padding ends the data", "base64", "SGVsbG8=\r\n-- footer --\r\nQUJD\r\n"},
      {"base64 one pad", "base64", "SGVsbA==\r\n"},
      {"base64 = at a group start is skipped", "base64", "=SGVs=bG8=\r\n"},
      {"base64 NUL bytes", "base64", "SGV" + nul + "sbG8" + nul + nul + "gd29y\r\nbGQh"},
      {"base64 one left over", "base64", "QUJDR\r\n"},
      {"base64 two left over", "base64", "QUJDRE\r\n"},
      {"base64 three left over", "base64", "QUJDREU\r\n"},
      {"base64 junk bytes", "base64", "QU\xff\x80J*D\tR\r\nE"},
      {"base64 empty", "base64", ""},
      {"qp soft breaks", "quoted-printable", "one=\r\ntwo=\nthree\r\n"},
      {"qp hex either case", "quoted-printable", "=3D=3d=C3=A9=e9\r\n"},
      {"qp bare =", "quoted-printable", "a=zb =\r =G1 ====\r\n"},
      {"qp = at the end", "quoted-printable", "end="},
      {"qp = then one byte at the end", "quoted-printable", "end=4"},
      {"qp hex across a line end", "quoted-printable", "x=4\r\n1y=\n"},
      {"qp empty", "quoted-printable", ""},
      {"plain", "7bit", "as it stands =41\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Difference(Message("text/plain", c.encoding, c.body)), "") << c.what;
    EXPECT_EQ(Difference(Message("text/html", c.encoding, c.body)), "") << c.what << " (HTML)";
  }
  // Markup.
  for (const char* html : {"<p>a<BR>b<Td>c</td><li>d<hr>e<b>bold</b><bx>x<tr><t", "a<", "<", "<br", "x</p>y<pre>"})
    EXPECT_EQ(Difference(Message("text/html", "8bit", html)), "") << html;
}

// Bodies far larger than a block, with "=" and partial groups at every
// place around the block edges (a multiple of 64 kB from the body start).
TEST(ChunkDecode, LargeBodiesMatchThePlainDecoders) {
  // A fixed seed keeps the random base64 the same on every run, so a failure repeats.
  std::mt19937 rng(1215);
  // Each edge is a multiple of 64 kB. shift puts the interesting bytes 0 to 4 bytes before it.
  for (size_t edge : {size_t{64} * 1024, size_t{256} * 1024, size_t{512} * 1024, size_t{1024} * 1024}) {
    for (size_t shift = 0; shift < 5; ++shift) {
      std::string qp;
      while (qp.size() < edge - shift) qp += "abc=3Ddef =\r\nxy";
      // Cutting the repeated filler at edge - shift can split an escape or soft break there. The
      // tail "=41=\r\n=4=\nz=" then starts right at that place, followed by 1000 bytes of filler.
      qp.resize(edge - shift);
      qp += "=41=\r\n=4=\nz=";
      qp += qp.substr(0, 1000);
      EXPECT_EQ(Difference(Message("text/plain", "quoted-printable", qp)), "") << edge << " - " << shift;
      std::string b64;
      while (b64.size() < edge + 100) {
        // Random characters from half the base64 alphabet, with a CRLF after about one character
        // in 70.
        b64 += static_cast<char>("ABCDEFGHIJabcdefghij0123456789+/"[rng() % 32]);
        if (rng() % 70 == 0) b64 += "\r\n";
      }
      // Two pad characters at edge - shift end the data there. Whether they count as padding
      // depends on the group place reached, which the random text varies.
      b64.insert(edge - shift, "==");
      EXPECT_EQ(Difference(Message("text/plain", "base64", b64)), "") << edge << " - " << shift;
      b64.erase(edge - shift, 2);
      // With the pads removed, dropping 0 to 3 final characters leaves the last group unpadded and
      // possibly incomplete.
      b64.resize(b64.size() - rng() % 4);
      EXPECT_EQ(Difference(Message("text/plain", "base64", b64)), "") << edge << " - " << shift << " no pad";
    }
  }
}

// Every part of the corpus messages (every CorpusStride()-th), stored form.
TEST(ChunkDecode, CorpusPartsMatchThePlainDecoders) {
  const std::string corpus = hmtest::CorpusFolder();
  HM_REQUIRE(fs::exists(corpus + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
  const std::vector<std::string> files = hmtest::CorpusFiles();
  ASSERT_GE(files.size(), 6000u);
  // Each sampled corpus file is turned into its stored form before comparison, and every
  // difference text returned becomes one failure.
  for (const std::string& d : hmtest::CorpusDifferences(files, 10, [&](const std::string& path) {
         return Difference(tw::ToStoredForm(hmtest::ReadFile(path)));
       }))
    ADD_FAILURE() << d;
}
