// HeaderFields against the std::map it stands in for (each field assigned
// in turn, last one wins): the header blocks of the corpus messages field
// by field, awkward cases, and seeded random runs of adds, settles and
// assignments through operator[].
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "corpus.h"
#include "headerfields.h"
#include "storedform.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

using Reference = std::map<std::string, std::string>;

// Empty when both hold the same fields in the same order and answer the
// same lookups, else what differs first.
std::string Difference(const HeaderFields& fields, const Reference& ref, const std::vector<std::string>& asked) {
  if (fields.size() != ref.size())
    return std::to_string(fields.size()) + " fields against " + std::to_string(ref.size());
  auto it = fields.begin();
  for (const auto& [name, value] : ref) {
    if (it->first != name || it->second != value)
      return "\"" + it->first + "\"=\"" + it->second + "\" where \"" + name + "\"=\"" + value + "\"";
    ++it;
  }
  for (const std::string& name : asked) {
    auto f = fields.find(name);
    auto r = ref.find(name);
    if ((f == fields.end()) != (r == ref.end()) || (f != fields.end() && f->second != r->second))
      return "lookup of \"" + name + "\"";
  }
  return "";
}

// Name and value of each "Name: value" line of a header block, in order
// (folded lines and lines without a colon left out: the order of names is
// what matters here).
std::vector<std::pair<std::string, std::string>> FieldsOf(const std::string& header) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find('\n', at);
    if (end == std::string::npos) end = header.size();
    std::string line = header.substr(at, end - at);
    at = end + 1;
    size_t colon = line.find(':');
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    out.emplace_back(name, line.substr(colon + 1));
  }
  return out;
}

TEST(HeaderFields, AwkwardCases) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;  // through operator[] first
    std::vector<std::pair<std::string, std::string>> added;
  } cases[] = {
      {"nothing", {}, {}},
      {"one", {}, {{"A", "1"}}},
      {"repeated names keep the last", {}, {{"B", "1"}, {"A", "x"}, {"B", "2"}, {"B", "3"}, {"A", "y"}}},
      {"empty name and value", {}, {{"", ""}, {"", "v"}, {"Z", ""}}},
      {"byte order, not case order", {}, {{"a", "1"}, {"B", "2"}, {"\xE9", "3"}, {"A", "4"}, {"AB", "5"}}},
      {"fields set before the block lose to it", {{"USER1", "macro"}, {"X", "x"}}, {{"USER1", "header"}, {"Y", "y"}}},
  };
  for (const Case& c : cases) {
    HeaderFields fields;
    Reference ref;
    std::vector<std::string> asked = {"", "A", "B", "USER1", "MISSING"};
    for (const auto& [name, value] : c.before) {
      fields[name] = value;
      ref[name] = value;
    }
    for (const auto& [name, value] : c.added) {
      fields.Add(name, value);
      ref[name] = value;
      asked.push_back(name);
    }
    fields.Settle();
    EXPECT_EQ(Difference(fields, ref, asked), "") << c.what;
  }
}

TEST(HeaderFields, RandomRunsMatchTheMap) {
  std::mt19937 rng(14);
  const std::vector<std::string> names = {"A", "B", "AA", "FROM", "TO", "SUBJECT", "X-A", "X-B", "USER1", ""};
  for (int round = 0; round < 2000; ++round) {
    HeaderFields fields;
    Reference ref;
    int steps = static_cast<int>(rng() % 40);
    bool pending = false;
    for (int s = 0; s < steps; ++s) {
      const std::string& name = names[rng() % names.size()];
      std::string value = std::to_string(rng() % 100);
      switch (rng() % 3) {
        case 0:
        case 1:
          fields.Add(name, value);
          pending = true;
          break;
        default:
          fields[name] = value;  // settles what was added first
          pending = false;
          break;
      }
      ref[name] = value;
      if (!pending) {
        ASSERT_EQ(Difference(fields, ref, names), "") << "round " << round << " step " << s;
      }
    }
    fields.Settle();
    ASSERT_EQ(Difference(fields, ref, names), "") << "round " << round;
  }
}

// Blocks of more fields than Settle sorts on the stack, around that count,
// with names that come again and macros set before the block.
TEST(HeaderFields, LongBlocksMatchTheMap) {
  const std::vector<std::string> names = {"RECEIVED", "X-A", "FROM", "B", "USER1", "RECEIVED-SPF", "A"};
  for (size_t count : {1u, 63u, 64u, 65u, 300u}) {
    for (bool macros : {false, true}) {
      HeaderFields fields;
      Reference ref;
      if (macros) fields["USER1"] = ref["USER1"] = "macro";
      std::vector<std::string> asked = names;
      for (size_t i = 0; i < count; ++i) {
        std::string name = i % 3 ? names[i % names.size()] : "X-" + std::to_string(i);
        std::string value = std::to_string(i);
        fields.Add(name, value);
        ref[name] = value;
        asked.push_back(name);
      }
      fields.Settle();
      ASSERT_EQ(Difference(fields, ref, asked), "") << count << " fields, macros " << macros;
    }
  }
}

// Every corpus message's header block, field by field.
TEST(HeaderFields, CorpusHeadersMatchTheMap) {
  const std::string corpus = hmtest::CorpusFolder();
  HM_REQUIRE(fs::exists(corpus + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
  const std::vector<std::string> files = hmtest::CorpusFiles();
  ASSERT_GE(files.size(), 6000u);
  for (const std::string& d : hmtest::CorpusDifferences(files, 5, [&](const std::string& path) {
         std::string text = hmtest::ReadFile(path);
         HeaderFields fields;
         Reference ref;
         std::vector<std::string> asked = {"CONTENT-TYPE", "FROM", "SUBJECT", "NONE"};
         for (auto& [name, value] : FieldsOf(text.substr(0, text.find("\n\n")))) {
           ref[name] = value;
           asked.push_back(name);
           fields.Add(std::move(name), std::move(value));
         }
         fields.Settle();
         return Difference(fields, ref, asked);
       }))
    ADD_FAILURE() << d;
}

}  // namespace
