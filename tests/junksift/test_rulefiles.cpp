// Rule files: the ".jqr" format, name escapes, weights, disabled rules,
// "/PRIORITY" and the include file.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "filter_env.h"
#include "rulefiles.h"
#include "textcase.h"

namespace {

// Include text that Parse hands to ParseRulesFile. Every parsed rule text must begin with it, and
// Parse checks for it and then strips it from the body.
const std::string kInclude = "Why$ = \"\"\r\n";

// One rule as Parse returns it. The name is as stored in RuleNames, and the weight is looked up in
// RuleWeights by the upper-cased name.
struct ParsedRule {
  std::string name;
  std::string body;  // the text without the include in front
  unsigned weight;
};

class RuleFiles : public ::testing::Test {
 protected:
  // Supplies the log text (env.Log()) and the rules folder paths (env.Rules) that the tests below
  // read and write.
  FilterEnv env;

  // Parses text as a rules file; gives the rules in parse order.
  std::vector<ParsedRule> Parse(const std::string& text, const std::vector<std::string>& disabled = {}) {
    // Clears the global rule tables before each parse, so cases parsed one after another in
    // FormatCases do not pile up.
    ClearRules();
    // fmemopen serves the string as a FILE without a temporary file. The const_cast only satisfies
    // its signature, since the "rb" mode never writes. The unique_ptr closes the stream on return.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fmemopen(const_cast<char*>(text.data()), text.size(), "rb"), &fclose);
    ParseRulesFile(file.get(), kInclude, disabled);
    std::vector<ParsedRule> rules;
    // RuleNames and RuleTexts are parallel by index. Weights live in a map keyed by the
    // upper-cased name, so names that differ only in case share one weight.
    for (size_t i = 0; i < RuleNames.size(); ++i) {
      EXPECT_EQ(RuleTexts[i].compare(0, kInclude.size(), kInclude), 0) << "include first";
      // If the include check above failed, the substr still returns whatever follows the first
      // kInclude.size() characters.
      rules.push_back({RuleNames[i], RuleTexts[i].substr(kInclude.size()), RuleWeights[tw::UpperCopy(RuleNames[i])]});
    }
    return rules;
  }
};

TEST_F(RuleFiles, FormatCases) {
  // 255 'a's, then "#endrule", then 300 'b's, making a 565-character line before the CRLF. The
  // marker lies deep inside one line, and the expected body keeps the whole line.
  const std::string longBodyLine = std::string(255, 'a') + "#endrule" + std::string(300, 'b') + "\r\n";
  struct Case {
    std::string file;
    std::vector<ParsedRule> expected;
  } cases[] = {
      {"#rule \"Spam words\" 70\r\nIsSpam()\r\n#endrule\r\n", {{"Spam words", "IsSpam()\r\n", 70}}},
      {"comment\r\n  \t#RULE \"A\"\r\nx% = 1\r\n\t #EndRule trailing\r\nnot a rule\r\n", {{"A", "x% = 1\r\n", 50}}},
      {"#rule    \"Spaced\"   7\nline one\nline two\n#endrule\n", {{"Spaced", "line one\nline two\n", 7}}},
      {"#rule \"W101\" 101\r\n#endrule\r\n#rule \"Wneg\" -5\r\n#endrule\r\n#rule \"Wabc\" abc\r\n#endrule\r\n"
       "#rule \"W70x\" 70x\r\n#endrule\r\n#rule \"W0\" 0\r\n#endrule\r\n",
       {{"W101", "", 50}, {"Wneg", "", 50}, {"Wabc", "", 0}, {"W70x", "", 70}, {"W0", "", 0}}},
      {"#rule \"a%2fb\"\r\n#endrule\r\n", {{"a/b", "", 50}}},
      {"#rule \"Open name\r\nbody\r\n#endrule\r\n", {{"Open name", "body\r\n", 50}}},
      {"#rule \"Cut\" 40\r\nfirst\r\nsecond", {{"Cut", "first\r\nsecond", 40}}},
      // A long line stays one line: text deep inside it starts nothing.
      {"#rule \"Long\"\r\n" + longBodyLine + "#endrule\r\n", {{"Long", longBodyLine, 50}}},
      // "#rule" must be a token of its own.
      {"#rules \"No\"\r\n#rule\"Glued\"\r\n#endrule\r\n", {}},
      // A rule line inside a body is body text.
      {"#rule \"Outer\"\r\n#rule \"Inner\"\r\n#endrule\r\n", {{"Outer", "#rule \"Inner\"\r\n", 50}}},
      // A UTF-8 byte-order mark where the file or a body begins is dropped
      // (it once hid the first rule and broke the body's compile).
      {"\xEF\xBB\xBF#rule \"Marked file\"\r\nx\r\n#endrule\r\n", {{"Marked file", "x\r\n", 50}}},
      {"#rule \"Marked body\"\r\n\xEF\xBB\xBFx\r\n#endrule\r\n", {{"Marked body", "x\r\n", 50}}},
  };
  // The cases pin down defaults. No weight gives 50. "101" and "-5" fall back to 50. "abc" gives
  // 0. "70x" reads its leading digits as 70. An unclosed quote takes the rest of the line as the
  // name. A missing #endrule keeps the body to end of file without adding a line break.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    std::vector<ParsedRule> got = Parse(cases[i].file);
    // ASSERT stops the test on a count mismatch, so the index r below never runs past either
    // vector.
    ASSERT_EQ(got.size(), cases[i].expected.size());
    for (size_t r = 0; r < got.size(); ++r) {
      EXPECT_EQ(got[r].name, cases[i].expected[r].name);
      EXPECT_EQ(got[r].body, cases[i].expected[r].body);
      EXPECT_EQ(got[r].weight, cases[i].expected[r].weight);
    }
  }
}

TEST_F(RuleFiles, MissingNameIsLoggedAndItsLinesIgnored) {
  // "#rule", "#rule 60" and "#rule \"\"" each lack a usable name, so an empty quoted name counts
  // as missing. The lines after each one, including the first #endrule, are dropped until "Next"
  // starts a proper rule.
  std::vector<ParsedRule> got = Parse(
      "#rule\r\nIsSpam()\r\n#endrule\r\n#rule 60\r\nx\r\n#rule \"\"\r\n#rule \"Next\"\r\ny\r\n#endrule\r\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "Next");
  EXPECT_EQ(got[0].body, "y\r\n");
  std::string log = env.Log();
  size_t count = 0;
  // Each search restarts one character past the last hit, so every logged message is counted once.
  for (size_t p = log.find("Missing name for #rule statement"); p != std::string::npos;
       p = log.find("Missing name for #rule statement", p + 1))
    ++count;
  EXPECT_EQ(count, 3u);
}

TEST_F(RuleFiles, DisabledRulesCompareExactly) {
  std::vector<ParsedRule> got =
      Parse("#rule \"Spam words\" 70\r\n#endrule\r\n#rule \"Other\" 20\r\n#endrule\r\n", {"Spam words", "OTHER"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "Other");
  EXPECT_EQ(RuleWeights["SPAM WORDS"], 70u) << "a dropped rule's weight is still stored";
}

TEST_F(RuleFiles, DuplicateNamesBothParsedLastWeightWins) {
  // Both rules stay in parse order, but both weights go to the one key "TWICE". The later 30
  // overwrites the earlier 10.
  std::vector<ParsedRule> got = Parse("#rule \"Twice\" 10\r\na\r\n#endrule\r\n#rule \"TWICE\" 30\r\nb\r\n#endrule\r\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(RuleWeights["TWICE"], 30u);
}

// Checks both overloads, the string one and the one that decodes a char buffer in place. Hex
// digits may be either case. A "%" with fewer than two characters after it stays as is. "%00" ends
// the text, so "%00tail" yields "".
TEST(UnescapeName, Cases) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"a%2fb", "a/b"},     {"a%2Fb", "a/b"},  {"%22q%22", "\"q\""}, {"%25", "%"},
      {"%zzend", "xend"},   {"%4g", "\x04"},   {"abc%", "abc%"},     {"abc%4", "abc%4"},
      {"plain", "plain"},   {"", ""},          {"%41%42", "AB"},     {"%00tail", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UnescapeName(std::string(c.in)), c.out);
    std::string inPlace = c.in;
    // In every case here the decoded text is no longer than the input, so decoding in place fits.
    // The result is read up to its first NUL.
    UnescapeName(inPlace.data());
    EXPECT_EQ(std::string(inPlace.c_str()), c.out);
  }
}

TEST_F(RuleFiles, PriorityOverridesFileWeight) {
  // Each rule starts at weight 30. Only the settings below may change that.
  Parse("#rule \"Spam words\" 30\r\n#endrule\r\n#rule \"a/b\" 30\r\n#endrule\r\n#rule \"Kept\" 30\r\n#endrule\r\n");
  // Settings are keyed by the escaped name, so "a%2fb" reaches the rule "a/b". "Huge" has no rule
  // but still gets a weight.
  FilterEnv::WithSettings("/PRIORITY", [](CRegistry& key) {
    key.SetValue("Spam words", 90u);
    key.SetValue("a%2fb", 5u);
    key.SetValue("Huge", 4000000000u);
  });
  ApplyPriorityWeights(regUser);
  EXPECT_EQ(RuleWeights["SPAM WORDS"], 90u);
  EXPECT_EQ(RuleWeights["A/B"], 5u);
  EXPECT_EQ(RuleWeights["KEPT"], 30u);
  // 4000000000 exceeds the signed 32-bit range and is stored as 2147483647. "Kept" has no setting
  // and keeps its file weight of 30.
  EXPECT_EQ(RuleWeights["HUGE"], 2147483647u) << "a weight never turns negative as a rating";
}

TEST_F(RuleFiles, MissingPrioritySubkeyNotCreated) {
  ApplyPriorityWeights(regUser);
  CRegistry key;
  // With no PRIORITY settings written, the key "hmpro" is opened at "/". EnumKey(0) failing then
  // shows that ApplyPriorityWeights created no child key.
  ASSERT_TRUE(key.OpenKey(regUser, "hmpro", "/", false));
  std::string child;
  EXPECT_FALSE(key.EnumKey(0, child)) << child;
}

TEST_F(RuleFiles, IncludeAndBothFilesRead) {
  hmtest::WriteFile(env.Rules("junksift.inc"), "// inc\r\n");
  hmtest::WriteFile(env.Rules("system.jqr"), "#rule \"S\"\r\ns\r\n#endrule\r\n");
  hmtest::WriteFile(env.Rules("user.jqr"), "#rule \"U\"\r\nu\r\n#endrule\r\n");
  // The include file's text is placed before each rule's text. Rules from system.jqr come before
  // those from user.jqr.
  ReadRuleFiles(env.data + "/rules", {});
  ASSERT_EQ(RuleNames, (std::vector<std::string>{"S", "U"}));
  EXPECT_EQ(RuleTexts[0], "// inc\r\ns\r\n");
  EXPECT_EQ(RuleTexts[1], "// inc\r\nu\r\n");
  EXPECT_NE(env.Log().find("Parsing " + env.Rules("system.jqr")), std::string::npos);
}

TEST_F(RuleFiles, MissingFilesLogged) {
  // Only junksift.inc and system.jqr are reported as unopenable. user.jqr is not mentioned in the
  // log at all.
  ReadRuleFiles(env.data + "/rules", {});
  EXPECT_TRUE(RuleNames.empty());
  std::string log = env.Log();
  EXPECT_NE(log.find("Unable to open " + env.Rules("junksift.inc")), std::string::npos);
  EXPECT_NE(log.find("Unable to open " + env.Rules("system.jqr")), std::string::npos);
  EXPECT_EQ(log.find("user.jqr"), std::string::npos) << "a missing user.jqr is not logged";
}

}  // namespace
