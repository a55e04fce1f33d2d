// Every message of the public SpamAssassin corpus (scripts/fetch-corpus.sh)
// parsed into its MIME parts and compared with Python's email package
// (tests/fixtures/mime_summary.py): the number of parts and the number of
// decoded bytes of each part. Also the attachments of the ClamAV test
// mails (Debian clamav-testfiles) decoded to the bytes of the originals.
// Skipped when the corpus or the test files are not installed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chunk.h"
#include "platform/process.h"
#include "storedform.h"
#include "corpus.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

using hmtest::CorpusFolder;
using hmtest::ToMailText;

std::string ToCrlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

struct Parsed {
  ChunkList parts;
  std::vector<std::string> tokens;  // as mime_summary.py writes them
  std::vector<int> lineEnds;        // bytes of the line end before each part's end
  std::vector<bool> bareEquals;     // quoted-printable with an "=" that escapes nothing
  std::vector<unsigned> defects;
};

bool HasBareEquals(const std::string& raw) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (size_t i = raw.find('='); i != std::string::npos; i = raw.find('=', i + 1)) {
    std::string next = raw.substr(i + 1, 2);
    if (next == "\r\n" || (!next.empty() && next[0] == '\n')) continue;
    if (next.size() == 2 && hex(next[0]) && hex(next[1])) continue;
    return true;
  }
  return false;
}

Parsed ParseFile(const std::string& path) {
  Parsed p;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return p;
  std::string text = hmtest::ReadFile(path);
  p.parts.push_back(std::make_unique<Chunk>(0));
  p.parts[0]->Parse(true, f, p.parts);
  for (auto& c : p.parts) {
    c->DecodeBody(f);
    c->CountBodyWords(f);
    const std::string* body = c->DecodedBody();
    p.tokens.push_back(body ? std::to_string(body->size()) : "-");
    long end = c->End();
    int le = 0;
    if (c.get() != p.parts[0].get() && end > 0 && text[end - 1] == '\n')
      le = (end >= 2 && text[end - 2] == '\r') ? 2 : 1;
    p.lineEnds.push_back(le);
    std::string cte;
    c->HeaderValue(f, "CONTENT-TRANSFER-ENCODING", cte);
    p.bareEquals.push_back(cte.find("quoted-printable") != std::string::npos && HasBareEquals(c->ReadRawBody(f)));
    p.defects.push_back(c->Defects());
  }
  std::fclose(f);
  return p;
}

// What the email package says of one message.
struct Summary {
  std::vector<std::string> parts;
  std::set<std::string> defects;
};

// Why ours and the email package differ for one message ("same" when they
// agree), or "" when the difference has no reason given here. The part
// counts must agree in every case.
std::string Explain(const Parsed& ours, const Summary& py) {
  if (ours.tokens.size() != py.parts.size()) return "";
  std::string why = "same";
  for (size_t i = 0; i < py.parts.size(); ++i) {
    const std::string& o = ours.tokens[i];
    std::string p = py.parts[i];
    bool broken = p.size() > 2 && p.substr(p.size() - 2) == "!b";
    if (o == p || (broken && o == p.substr(0, p.size() - 2))) continue;
    // An attached message (message/rfc822): the package keeps it as
    // message objects, the filter as the bytes it is.
    if (p == "m" && o != "-") continue;
    // The line end before a boundary line belongs to the boundary for the
    // package (RFC 2046); the filter keeps it in the part's body.
    if (o != "-" && p != "-" && p != "m" && !broken &&
        std::stol(o) == std::stol(p) + ours.lineEnds[i])
      continue;
    if (o == "-" && (ours.defects[i] & kDefectNoBoundaryLine) && py.defects.count("StartBoundaryNotFoundDefect")) {
      // A boundary parameter that no line carries: the filter gives a
      // multipart part no body of its own; the package reads it as text.
      why = "boundary never found";
      continue;
    }
    if (broken && o != "-") {
      // Base64 the package calls broken (a length that is no multiple of
      // four, say): it falls back to the undecoded text or repairs it its
      // own way; the filter decodes the groups it has.
      why = "base64 the email package calls broken";
      continue;
    }
    if (ours.bareEquals[i] && o != "-" && p != "-" && !broken && std::stol(o) >= std::stol(p)) {
      // Quoted-printable with "=" that escapes nothing ("=====" lines):
      // the filter copies "=" with the character after it; the package
      // drops some of them.
      why = "quoted-printable bare =";
      continue;
    }
    if (py.defects.count("CloseBoundaryNotFoundDefect") && o != "-" && p != "-" && !broken &&
        std::stol(o) < std::stol(p)) {
      // A closing boundary line with text after it ("--b--</HTML>"): the
      // filter takes every line that begins with the boundary, the package
      // only one with nothing after it, so its last part runs on.
      why = "closing boundary with text after it";
      continue;
    }
    return "";
  }
  return why;
}

}  // namespace

TEST(ChunkCorpus, SpamAssassinMatchesPythonEmail) {
  std::string corpus = CorpusFolder();
  HM_REQUIRE(fs::exists(corpus + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
  HM_REQUIRE(fs::exists("/usr/bin/python3"), "no /usr/bin/python3");

  hmtest::TempDir tmp;
  std::vector<std::string> names;
  for (const auto& group : fs::directory_iterator(corpus)) {
    if (!group.is_directory()) continue;
    fs::create_directories(tmp / ("crlf/" + group.path().filename().string()));
    for (const auto& e : fs::directory_iterator(group.path())) {
      if (e.path().extension() != ".txt") continue;
      std::string name = group.path().filename().string() + "/" + e.path().filename().string();
      hmtest::WriteFile(tmp / ("crlf/" + name), ToCrlf(hmtest::ReadFile(e.path().string())));
      names.push_back(name);
    }
  }
  ASSERT_GE(names.size(), 6000u);

  tw::ChildProcess py;
  ASSERT_TRUE(py.Start("/usr/bin/python3",
                       {"python3", hmtest::FixturePath("mime_summary.py"), tmp / "crlf"}, {}, tmp / "summary.txt"));
  ASSERT_EQ(py.Wait(), 0) << hmtest::ReadFile(tmp / "summary.txt");
  std::map<std::string, Summary> summary;
  for (const std::string& line : hmtest::ReadLines(tmp / "summary.txt")) {
    std::istringstream in(line);
    std::string name, defect;
    size_t n = 0;
    in >> name >> n;
    Summary& s = summary[name];
    s.parts.resize(n);
    for (auto& t : s.parts) in >> t;
    while (in >> defect) s.defects.insert(defect);
  }
  ASSERT_EQ(summary.size(), names.size());

  std::map<std::string, int> reasons;
  int unexplained = 0;
  for (const std::string& name : names) {
    std::string path = tmp / ("crlf/" + name);
    Parsed ours = ParseFile(path);
    const auto& py = summary[name];
    std::string why = Explain(ours, py);
    if (why.empty()) {
      if (++unexplained <= 30) {
        std::string o, p;
        for (auto& t : ours.tokens) o += " " + t;
        for (auto& t : py.parts) p += " " + t;
        ADD_FAILURE() << name << "\n  ours:  " << o << "\n  email:" << p;
      }
      continue;
    }
    ++reasons[why];
  }
  for (const auto& [why, count] : reasons) std::printf("%6d %s\n", count, why.c_str());
  EXPECT_EQ(unexplained, 0);

  // The stored form (dot-stuffed, ended by the "." line) gives the same
  // structure and header.
  int different = 0;
  for (const std::string& name : names) {
    std::string crlf = hmtest::ReadFile(tmp / ("crlf/" + name));
    hmtest::WriteFile(tmp / "spool.msg", tw::ToStoredForm(crlf));
    Parsed plain = ParseFile(tmp / ("crlf/" + name));
    Parsed spool = ParseFile(tmp / "spool.msg");
    if (plain.parts.size() != spool.parts.size() ||
        plain.parts[0]->HeaderText() != spool.parts[0]->HeaderText()) {
      if (++different <= 10) ADD_FAILURE() << name << " stored form: " << spool.parts.size() << " parts";
    }
  }
  EXPECT_EQ(different, 0);
}

TEST(ChunkCorpus, ClamavTestMailsDecodeToTheTestProgram) {
  const std::string dir = "/usr/share/clamav-testfiles";
  HM_REQUIRE(fs::exists(dir + "/clam.exe"), "clamav-testfiles not installed");
  const std::string program = hmtest::ReadFile(dir + "/clam.exe");
  ASSERT_FALSE(program.empty());
  hmtest::TempDir tmp;
  for (const char* mail : {"clam.mail", "clam.exe.mbox.base64", "clam.exe.mbox.uu"}) {
    std::string text = hmtest::ReadFile(dir + "/" + mail);
    ASSERT_FALSE(text.empty()) << mail;
    struct Form {
      const char* name;
      std::string bytes;
    } forms[] = {{"as shipped", text}, {"CR LF", ToCrlf(text)}, {"stored", tw::ToStoredForm(ToCrlf(text))}};
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(mail) + ", " + form.name);
      hmtest::WriteFile(tmp / "m.msg", form.bytes);
      Parsed p = ParseFile(tmp / "m.msg");
      int found = 0;
      for (const auto& c : p.parts)
        if (c->DecodedBody() && *c->DecodedBody() == program) ++found;
      EXPECT_EQ(found, 1);
    }
  }
}
