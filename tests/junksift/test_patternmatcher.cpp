// PatternListMatcher: which entries count as plain literals, and the one
// pass giving the same entries, in the same order, as the wildcard matcher
// asked entry by entry - on crafted texts and, differentially, over the
// public mail corpus (skipped without it: scripts/fetch-corpus.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "corpus.h"
#include "eventlog.h"
#include "filterlists.h"
#include "messageinfo_fixture.h"
#include "patternmatcher.h"
#include "utilities.h"

namespace fs = std::filesystem;

namespace {

// The wildcard matcher's answer for every entry, in list order.
std::vector<std::string> Reference(const PatternList& list, const std::string& text, bool count) {
  std::vector<std::string> hits;
  for (std::string_view pattern : list) {
    if (!::WildcardMatch(const_cast<char*>(text.c_str()), pattern.data(), nullptr)) continue;
    hits.emplace_back(pattern);
    if (!count) break;
  }
  return hits;
}

std::vector<std::string> OnePass(const PatternListMatcher& m, const std::string& text, bool count) {
  std::vector<std::string> hits;
  auto wildcard = [&](std::string_view p) {
    return ::WildcardMatch(const_cast<char*>(text.c_str()), p.data(), nullptr);
  };
  int n = m.Hits(text.c_str(), count, wildcard, [&](std::string_view p) { hits.emplace_back(p); });
  EXPECT_EQ(static_cast<size_t>(n), hits.size());
  return hits;
}

TEST(PatternMatcher, PlainLiterals) {
  struct Case {
    const char* pattern;
    bool plain;
    const char* literal;
  } cases[] = {
      {"*free money*", true, "free money"},
      {"*a*", true, "a"},
      {"*Subject: x]!_*", true, "Subject: x]!_"},  // ] ! _ mean nothing inside
      {"**", false, ""},
      {"*", false, ""},
      {"***a*", false, ""},  // a star run
      {"*a**", false, ""},   // ends in two stars: at least one character more
      {"*a*b*", false, ""},
      {"*a?b*", false, ""},
      {"*[ab]*", false, ""},
      {"*^From*", false, ""},
      {"*a\\*b*", false, ""},
      {"free*", false, ""},
      {"*free", false, ""},
      {"_*free*", false, ""},
      {"!*free*", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string literal;
    EXPECT_EQ(PatternListMatcher::PlainLiteral(c.pattern, &literal), c.plain);
    if (c.plain) {
      EXPECT_EQ(literal, c.literal);
    }
  }
}

TEST(PatternMatcher, SameEntriesAsTheWildcardMatcher) {
  auto list = std::make_shared<const PatternList>(PatternList{
      "*he*", "*she*", "*hers*", "*HIS*", "*abab*", "*you are*because*", "*\xe9t\xe9*", "*x*", "*he*",
      "*line\r\nnext*", "*[0-9][0-9]%*", "*a**", "*tail*", "_^To*", "!*nothing*", "*\xc9T\xc9*"});
  PatternListMatcher m(list);
  const std::string texts[] = {
      "",
      "ushers",
      "USHERS and His",
      "aabab",
      "abaabab",
      "you are here because",
      "caf\xe9t\xe9",
      "CAF\xc9T\xc9",           // bytes over 127 are compared as they are
      std::string("he\0she", 6),  // the text ends at its first NUL
      "line\r\nnext 50%",
      "a",
      "ends with tail",
      "Subject: s\r\nTo: x",
      "nothing at all",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    for (bool count : {false, true}) EXPECT_EQ(OnePass(m, text, count), Reference(*list, text, count));
  }
}

// Entries with inner wildcards are answered without the wildcard matcher
// when the text lacks their required run: the same answers as asking it,
// negated and per-line entries included.
TEST(PatternMatcher, RequiredRunsGiveTheWildcardMatchersAnswers) {
  // Alone, and behind a plain entry (the runs are then found in the pass
  // that finds the literals).
  for (bool withPlain : {false, true}) {
    SCOPED_TRACE(withPlain ? "with a plain entry" : "alone");
    PatternList entries;
    if (withPlain) entries.push_back("*zz*");
    for (std::string_view e : {"_*name=*.zip",        "_*name\\**=*.zip;*", "!*free*money*", "!x*",
                               "_^To: *@*",           "*you are*because*",  "*ab?cd*",       "*[0-9]:[0-5][0-9]*",
                               "_Received-SPF: fail*", "*\xe9t\xe9*x*",       "!_*spf=fail*",  "*a*b*"})
      entries.push_back(e);
    auto list = std::make_shared<const PatternList>(entries);
    PatternListMatcher m(list);
    const std::string texts[] = {
        "",
        "Content-Type: text/plain; name=\"a.ZIP\"",
        "Content-Type: text/plain;\r\n name*=us-ascii''a.zip;x",
        "NAME=a.rar",
        "FREE and easy MONEY",
        "free",
        "xyz",
        "Subject: s\r\nTO: a@b",
        "you are here BECAUSE",
        "abXcd",
        "ab",
        "at 10:45",
        "received-spf: FAIL (x)",
        "\xe9T\xe9 x",
        "auth: spf=fail",
        "ba",
        "zz; NAME=b.zip",
        std::string("spf=\0fail", 9),  // the text ends at its first NUL
    };
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      for (bool count : {false, true}) EXPECT_EQ(OnePass(m, text, count), Reference(*list, text, count));
    }
    // No text (a part without a body): every such entry is asked.
    int asked = 0;
    m.Hits(nullptr, true, [&](std::string_view) { return ++asked, false; }, nullptr);
    EXPECT_EQ(asked, 12);
  }
}

TEST(PatternMatcher, ListWithoutPlainEntriesAsksEveryEntry) {
  auto list = std::make_shared<const PatternList>(PatternList{"*a*b*", "x*"});
  PatternListMatcher m(list);
  EXPECT_EQ(OnePass(m, "xab", true), (std::vector<std::string>{"*a*b*", "x*"}));
  EXPECT_TRUE(OnePass(m, "ba", true).empty());
}

// Literals that begin one another, repeat, differ only in letter case or
// are one to three letters long, against texts that hold them at their
// start, their end, overlapping or cut short.
TEST(PatternMatcher, LiteralsThatBeginOneAnother) {
  auto list = std::make_shared<const PatternList>(PatternList{
      "*a*", "*ab*", "*abc*", "*abcd*", "*abcde*", "*b*", "*bc*", "*abd*", "*ab*", "*AbCdEf*", "*cd*", "*d*",
      "*xyz*", "*xy*", "*q*b*", "*zz*", "*zzz*", "*zzzz*", "*\xff\xfe*", "*\x01*"});
  PatternListMatcher m(list);
  const std::string texts[] = {"", "a", "abcdx", "ABD", "zab", "abcdefg", "xy", "x", "zzz", "ZZZZZ", "abc",
                               "qzb", "\xff\xfe\xff", "\x01", "bcd", "aabcdeabcdef", "xyzabd"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    for (bool count : {false, true}) EXPECT_EQ(OnePass(m, text, count), Reference(*list, text, count));
  }
}

// Random lists of short literals over a small alphabet (so that they begin
// and hold one another often), with a few wildcard entries, against random
// texts: the same entries as the wildcard matcher.
TEST(PatternMatcher, RandomListsAsTheWildcardMatcher) {
  std::mt19937 random(20261215);
  const char alphabet[] = "abAB.";
  auto piece = [&](size_t most) {
    std::string s;
    size_t len = 1 + random() % most;
    for (size_t i = 0; i < len; ++i) s += alphabet[random() % 5];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    PatternList entries;
    size_t n = 1 + random() % 40;
    for (size_t i = 0; i < n; ++i)
      entries.push_back(random() % 8 == 0 ? "*" + piece(3) + "*" + piece(3) + "*" : "*" + piece(7) + "*");
    auto list = std::make_shared<const PatternList>(entries);
    PatternListMatcher m(list);
    for (int t = 0; t < 20; ++t) {
      std::string text = random() % 10 == 0 ? std::string() : piece(40);
      SCOPED_TRACE(testing::Message() << "round " << round << " text '" << text << "'");
      for (bool count : {false, true}) ASSERT_EQ(OnePass(m, text, count), Reference(*list, text, count));
    }
  }
}

// A list file's lines: an over-long one is refused with a warning naming
// the list file and its line; the others are read as always.
TEST(PatternListFile, OverLongLinesAreRefusedAndNamed) {
  hmtest::TempDir dir;
  std::string path = dir / "Blocked.lst";
  std::string longest(kMaxPatternLength, 'y');
  hmtest::WriteFile(path, "*a*\r\n   *" + std::string(kMaxPatternLength, 'x') + "*\r\n" + longest + "\r\n\r\n" +
                              std::string(10 * 1024 * 1024, 'z') + "\n*b*");
  CEventLog::Initialize((dir / "log").c_str(), "hmpro", "hm");
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  PatternList list = ReadPatternList(f, path);
  fclose(f);
  EXPECT_EQ(list, (PatternList{"*a*", longest, "*b*"}));
  std::string log = hmtest::ReadFolderFiles(dir / "log");
  EXPECT_NE(log.find("Pattern list " + path + ", line 2: a pattern of " + std::to_string(kMaxPatternLength + 2) +
                     " characters refused (at most " + std::to_string(kMaxPatternLength) + ")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Pattern list " + path + ", line 5: a pattern of 10485760 characters refused"),
            std::string::npos)
      << log;
  CEventLog::Uninitialize();
}

TEST(PatternMatcher, MatcherKeptPerCachedList) {
  auto list = std::make_shared<const PatternList>(PatternList{"*a*"});
  auto first = MatcherFor(list);
  EXPECT_EQ(MatcherFor(list), first);
  EXPECT_EQ(&first->List(), list.get());
  auto other = std::make_shared<const PatternList>(PatternList{"*b*"});
  EXPECT_NE(MatcherFor(other), first);
}

// Every corpus message as text (mbox line removed), sorted by path.
std::string Text(const std::string& file) {
  std::string text = hmtest::ReadFile(file);
  if (text.rfind("From ", 0) == 0) text.erase(0, text.find('\n') + 1);
  return text;
}

// The shipped message phrases, and literals cut from corpus messages in
// mixed letter case (so that many of them match), with a few entries that
// keep inner wildcards between them.
PatternList DifferentialList(const std::vector<std::string>& files) {
  PatternList list;
  for (const char* name : {"Common Spam Message Phrases.sls", "Common Spam Subject Phrases.sls"}) {
    FILE* f = fopen((std::string(HM_SOURCE_DIR) + "/rules/" + name).c_str(), "rb");
    if (!f) continue;
    PatternList shipped = ReadPatternList(f);
    fclose(f);
    for (std::string_view e : shipped) list.push_back(e);
  }
  std::mt19937 random(20261214);
  for (size_t i = 0; i < files.size() && list.size() < 400; i += 17) {
    std::string text = Text(files[i]);
    if (text.size() < 40) continue;
    size_t len = 3 + random() % 12;
    std::string piece = text.substr(random() % (text.size() - len), len);
    if (piece.find_first_of("*?[^\\\r\n") != std::string::npos || piece.find('\0') != std::string::npos) continue;
    for (char& c : piece)
      if (random() % 2) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c));
    list.push_back("*" + piece + "*");
    if (list.size() % 50 == 0) list.push_back("*" + piece.substr(0, 1) + "*" + piece.substr(1) + "*");
  }
  return list;
}

TEST(PatternMatcherCorpus, SameEntriesAsTheWildcardMatcherOnEveryMessage) {
  HM_REQUIRE(fs::exists(hmtest::CorpusFolder() + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
  std::vector<std::string> files = hmtest::CorpusFiles();
  auto list = std::make_shared<const PatternList>(DifferentialList(files));
  ASSERT_GT(list->size(), 150u);
  PatternListMatcher m(list);
  size_t hits = 0, messagesHit = 0, compared = 0;
  const size_t stride = hmtest::CorpusStride();
  for (size_t i = 0; i < files.size(); i += stride, ++compared) {
    const std::string& file = files[i];
    std::string text = Text(file);
    std::vector<std::string> want = Reference(*list, text, true);
    ASSERT_EQ(OnePass(m, text, true), want) << file;
    ASSERT_EQ(OnePass(m, text, false), Reference(*list, text, false)) << file;
    hits += want.size();
    messagesHit += !want.empty();
  }
  EXPECT_GT(messagesHit, compared / 4) << "too few matches to compare";
  RecordProperty("hits", static_cast<int>(hits));
}

// Counts of a run of PartsAsTheWildcardMatcher.
struct PartsCompared {
  size_t parts = 0;
  size_t hits = 0;
};

// Writes entries as the rules folder's list <name>.lst and, on the first
// eight parts of every step-th corpus message (headers and bodies), asks
// the list operations: the same detail lines, count and first hit as the
// wildcard matcher asked entry by entry.
void PartsAsTheWildcardMatcher(const std::vector<std::string>& files, const PatternList& entries,
                               const std::string& name, size_t step, PartsCompared& out) {
  hmtest::ViewFixture f;
  std::string listText;
  for (std::string_view p : entries) listText += std::string(p) + "\r\n";
  hmtest::WriteFile(f.env.Rules(name + ".lst"), listText);
  for (size_t i = 0; i < files.size(); i += step) {
    f.Rewrite(Text(files[i]));
    f.view = std::make_unique<MessageInfo>();
    f.view->Reset(&f.descriptor, &f.source);
    int count = f.view->GetSegmentCount();
    for (int n = 1; n <= std::min(count, 8); ++n) {
      SCOPED_TRACE(files[i] + " part " + std::to_string(n));
      ASSERT_TRUE(f.view->SelectSegment(n));
      for (bool header : {true, false}) {
        Chunk* part = header ? f.view->OpenSelectedPart() : f.view->LoadedSelectedPart();
        ASSERT_NE(part, nullptr);
        ChunkSource source = f.view->PartSource();
        if (header) part->ParseHeader(source);
        std::vector<std::string> want;
        for (std::string_view p : entries) {
          bool hit = header ? ::WildcardMatch(const_cast<char*>(part->HeaderText().c_str()), p.data(), nullptr)
                            : part->WildcardMatchBody(source, p.data());
          if (hit)
            want.push_back("Pattern '" + DetailText(std::string(p)) + "' from list '" + name + "' matched " + (header ? "header" : "body"));
        }
        std::vector<std::string> got;
        DetailsSink sink = [&](const std::string& line) { got.push_back(line); };
        int hits = header ? CountHeaderPatternListHits(*f.view, name, sink) : CountBodyPatternListHits(*f.view, name, sink);
        ASSERT_EQ(got, want);
        ASSERT_EQ(static_cast<size_t>(hits), want.size());
        got.clear();
        bool first = header ? HeaderMatchesListItem(*f.view, name, sink) : BodyMatchesListItem(*f.view, name, sink);
        ASSERT_EQ(first, !want.empty());
        if (first) {
          ASSERT_EQ(got, std::vector<std::string>{want.front()});
        }
        out.hits += want.size();
        ++out.parts;
      }
    }
  }
}

// Through the list operations on the parts of the message view: the same
// detail lines as the old way, each entry asked of the part in turn.
TEST(PatternMatcherCorpus, ListOperationsOnMessagePartsAsBefore) {
  HM_REQUIRE(fs::exists(hmtest::CorpusFolder() + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
  std::vector<std::string> files = hmtest::CorpusFiles();
  const size_t stride = hmtest::CorpusStride();
  PartsCompared compared;
  PartsAsTheWildcardMatcher(files, DifferentialList(files), "diff", 3 * stride, compared);
  EXPECT_GT(compared.parts, 2000u / stride);
}

}  // namespace

namespace {

// Every shipped pattern list, and entries with inner wildcards cut from
// corpus messages (some negated, some per line).
PatternList WildcardList(const std::vector<std::string>& files) {
  PatternList list;
  for (const auto& e : fs::directory_iterator(std::string(HM_SOURCE_DIR) + "/rules")) {
    if (e.path().extension() != ".sls") continue;
    FILE* f = fopen(e.path().c_str(), "rb");
    if (!f) continue;
    PatternList shipped = ReadPatternList(f);
    fclose(f);
    for (std::string_view e : shipped) list.push_back(e);
  }
  std::mt19937 random(20261215);
  for (size_t i = 0; i < files.size() && list.size() < 500; i += 13) {
    std::string text = Text(files[i]);
    if (text.size() < 40) continue;
    size_t len = 4 + random() % 10;
    std::string piece = text.substr(random() % (text.size() - len), len);
    if (piece.find_first_of("*?[^\\!_\r\n") != std::string::npos || piece.find('\0') != std::string::npos) continue;
    size_t cut = 1 + random() % (len - 2);
    const char* prefix = (list.size() % 5 == 0) ? "!" : (list.size() % 5 == 1 ? "_" : "");
    list.push_back(prefix + ("*" + piece.substr(0, cut) + "*" + piece.substr(cut) + "*"));
  }
  return list;
}

// The shipped lists and inner-wildcard entries, on whole messages and
// through the list operations on each part: the same entries and detail
// lines as the wildcard matcher asked entry by entry.
TEST(PatternMatcherCorpus, WildcardEntriesAsTheWildcardMatcherOnEveryMessage) {
  HM_REQUIRE(fs::exists(hmtest::CorpusFolder() + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
  std::vector<std::string> files = hmtest::CorpusFiles();
  PatternList entries = WildcardList(files);
  ASSERT_GT(entries.size(), 300u);
  auto list = std::make_shared<const PatternList>(entries);
  PatternListMatcher m(list);
  const size_t stride = hmtest::CorpusStride();
  size_t messagesHit = 0, compared = 0;
  for (size_t i = 0; i < files.size(); i += stride, ++compared) {
    std::string text = Text(files[i]);
    std::vector<std::string> want = Reference(*list, text, true);
    ASSERT_EQ(OnePass(m, text, true), want) << files[i];
    ASSERT_EQ(OnePass(m, text, false), Reference(*list, text, false)) << files[i];
    messagesHit += std::any_of(want.begin(), want.end(), [](const std::string& p) { return p[0] != '!'; });
  }
  EXPECT_GT(messagesHit, compared / 4) << "too few matches to compare";

  PartsCompared parts;
  PartsAsTheWildcardMatcher(files, entries, "wild", 3 * stride, parts);
  EXPECT_GT(parts.parts, 2000u / stride);
  RecordProperty("hits", static_cast<int>(parts.hits));
}

}  // namespace
