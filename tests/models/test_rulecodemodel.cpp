// The rule code dialog's model without a display: the body read from its
// file (user or system), the caption of a read-only rule, the rating spin
// and field, "EditorPos", the body written on OK, and the script test:
// parse errors at their place in the body, a run on a message file with
// the verdict, rating and details, a runaway rule stopped by the engine's
// run limits, and a corpus spam message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../junksift/filter_env.h"
#include "corpus.h"
#include "rulecodemodel.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using hmtest::ReadFile;
using hmtest::WriteFile;

class RuleCodeTest : public ::testing::Test {
 protected:
  std::string Folder() { return env.data + "/rules"; }
  std::string Message() {
    std::string path = env.dir / "message.txt";
    WriteFile(path, "From: someone@example.com\r\nSubject: cheap pills\r\n\r\nBuy now\r\n");
    return path;
  }
  FilterEnv env;
};

// The system rule's body comes back with its CRLF ends and the user rule's with LF, so Load hands
// over the bytes between the header and "#endrule" unchanged. A name found in neither file gives
// an empty body rather than an error.
TEST_F(RuleCodeTest, BodyCaptionAndReadOnlyForm) {
  WriteFile(env.Rules("system.jqr"), "#rule \"Sys/1\" 40\r\nIsSpam()\r\n#endrule\r\n");
  WriteFile(env.Rules("user.jqr"), "#rule \"Mine\"\nIsOK()\n#endrule\n");
  // In this test, passing false as the third argument is what gives the "(Read Only)" caption and
  // a SaveBody that reports Done while leaving system.jqr byte for byte as it was.
  RuleCodeModel sys(Folder(), "Sys/1", false, true, 40);
  sys.Load();
  EXPECT_EQ(sys.body(), "IsSpam()\r\n");
  EXPECT_EQ(sys.Caption(), "Sys/1 (Read Only)");
  EXPECT_EQ(sys.SaveBody("changed"), RuleFileResult::Done);  // a system rule writes nothing
  EXPECT_EQ(ReadFile(env.Rules("system.jqr")), "#rule \"Sys/1\" 40\r\nIsSpam()\r\n#endrule\r\n");
  RuleCodeModel mine(Folder(), "Mine", true, true, 50);
  mine.Load();
  EXPECT_EQ(mine.body(), "IsOK()\n");
  EXPECT_EQ(mine.Caption(), "Mine");
  RuleCodeModel missing(Folder(), "Nothing", true, true, 50);
  missing.Load();
  EXPECT_EQ(missing.body(), "");
}

// Calling setName after Load does not move the save: SaveBody still targets "Mine". The new body
// gains a CRLF end, while the LF header and the lines "x" and "y" outside the rule keep their
// bytes.
TEST_F(RuleCodeTest, SaveWritesTheBodyUnderTheOpenedName) {
  WriteFile(env.Rules("user.jqr"), "x\n#rule \"Mine\"\nIsOK()\n#endrule\ny\n");
  RuleCodeModel m(Folder(), "Mine", true, true, 50);
  m.Load();
  m.setName("Renamed later by the page");
  ASSERT_EQ(m.SaveBody("IsSpam()"), RuleFileResult::Done);
  EXPECT_EQ(ReadFile(env.Rules("user.jqr")), "x\n#rule \"Mine\"\nIsSpam()\r\n#endrule\ny\n");
}

// Ratings are held in tenths, so a start of 50 shows as "5.0". A spin of -1 raises the rating by
// one tenth and +1 lowers it, and results stay within 0.0 to 10.0.
TEST_F(RuleCodeTest, RatingSpinAndField) {
  struct Case {
    int start;
    int spin;               // 0: none
    const char* field;      // null: none
    const char* shown;
  };
  // Field text is rounded to one decimal ("7.25" becomes 7.3) and clamped ("12" becomes 10.0, "-3"
  // becomes 0.0). Text that is not a whole number ("abc", "", "3.0x", "nan") leaves the start
  // rating in place.
  const Case cases[] = {
      {50, -1, nullptr, "5.1"}, {50, 1, nullptr, "4.9"},  {100, -1, nullptr, "10.0"}, {0, 1, nullptr, "0.0"},
      {50, 0, "7.25", "7.3"},   {50, 0, "12", "10.0"},    {50, 0, "-3", "0.0"},       {50, 0, "abc", "5.0"},
      {50, 0, "", "5.0"},       {50, 0, "3.0x", "5.0"},   {50, 0, "nan", "5.0"},
  };
  for (const Case& c : cases) {
    RuleCodeModel m(Folder(), "R", true, true, c.start);
    if (c.spin) m.SpinRating(c.spin);
    if (c.field) m.SetRatingText(c.field);
    EXPECT_EQ(m.RatingText(), c.shown) << c.start << " " << (c.field ? c.field : "");
  }
}

TEST_F(RuleCodeTest, EditorPositionRoundTrips) {
  int l = 0, t = 0, r = 0, b = 0;
  // Before any StorePosition, LoadPosition reports false.
  EXPECT_FALSE(RuleCodeModel::LoadPosition(l, t, r, b));
  ASSERT_TRUE(RuleCodeModel::StorePosition(10, 20, 610, 420));
  ASSERT_TRUE(RuleCodeModel::LoadPosition(l, t, r, b));
  EXPECT_EQ(l, 10);
  EXPECT_EQ(b, 420);
}

TEST_F(RuleCodeTest, ScriptTestOutcomes) {
  WriteFile(env.Rules("junksift.inc"), "#define LIMIT 3\r\nWhy$ = \"\"\r\n");
  struct Case {
    const char* what;
    const char* body;
    ScriptTestResult::Stage stage;
    bool spam;
    int rating;
    int errorLine;
    bool runLimit;
  };
  using S = ScriptTestResult::Stage;
  const Case cases[] = {
      {"spam with details", "IsSpam()\r\nAddDecisionDetails(\"pills\")\r\n", S::Ran, true, 40, 0, false},
      {"no verdict", "x% = LIMIT\r\n", S::Ran, false, 40, 0, false},
      {"rating changed", "SetRuleRating(77)\r\nIsSpam()\r\n", S::Ran, true, 77, 0, false},
      {"parse error on the second line", "x% = 1\r\nif then\r\n", S::ParseFailed, false, 0, 2, false},
      {"runaway loop", ":top\r\ngoto top\r\n", S::RunFailed, false, 40, 2, true},
  };
  for (const Case& c : cases) {
    RuleCodeModel m(Folder(), "R", true, true, 40);
    ScriptTestResult r = m.Test(c.body, Message());
    EXPECT_EQ(r.stage, c.stage) << c.what << ": " << r.errorText;
    EXPECT_EQ(r.spam, c.spam) << c.what;
    EXPECT_EQ(r.runLimit, c.runLimit) << c.what;
    // A verdict, rating and summary exist only after a run. Failed stages are checked by the
    // error's line instead, and the error's end must fall within the body.
    if (c.stage == S::Ran) {
      EXPECT_EQ(r.rating, c.rating) << c.what;
      EXPECT_NE(r.Summary().find("Script parsed and ran OK"), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(r.error.line, c.errorLine) << c.what << ": " << r.errorText;
      EXPECT_LE(r.error.end, std::string(c.body).size()) << c.what;
    }
    if (c.runLimit) {
      EXPECT_NE(r.Summary().find("run limits"), std::string::npos);
    }
  }
  RuleCodeModel m(Folder(), "R", true, true, 40);
  ScriptTestResult r = m.Test("IsSpam()\r\nAddDecisionDetails(\"pills\")\r\n", Message());
  EXPECT_NE(r.Summary().find("Verdict: spam"), std::string::npos) << r.Summary();
  EXPECT_NE(r.details.find("pills"), std::string::npos);
  // The error's place in the body: "if then" starts 8 bytes in.
  ScriptTestResult p = m.Test("x% = 1\r\nif then\r\n", Message());
  // "x% = 1\r\n" is 8 bytes long and "if then" covers bytes 8 to 14, so any start from 8 through
  // 15 points into or just past the faulty line.
  EXPECT_GE(p.error.start, 8u) << p.errorText;
  EXPECT_LE(p.error.start, 15u) << p.errorText;
}

TEST_F(RuleCodeTest, ScriptTestOnACorpusSpamMessage) {
  std::string corpus = hmtest::CorpusFolder();
  HM_REQUIRE(fs::exists(corpus + "/spam-1"), "corpus not installed: scripts/fetch-corpus.sh");
  std::string picked;
  // Of the corpus .txt files, the smallest path is picked, so every run tests the same message
  // whatever order the directory lists them in.
  for (auto& e : fs::directory_iterator(corpus + "/spam-1"))
    if (e.path().extension() == ".txt" && (picked.empty() || e.path().string() < picked)) picked = e.path();
  ASSERT_FALSE(picked.empty());
  RuleCodeModel m(Folder(), "Subject says", true, true, 60);
  // The script flags spam whenever the Subject header is not empty, so the checks below rely on
  // the picked message having a subject.
  ScriptTestResult r = m.Test(
      "Subject$ = HeaderFieldValue(\"Subject\")\r\n"
      "if Subject$ <> \"\" then\r\n"
      "  AddDecisionDetails(\"Subject: \" + Subject$)\r\n"
      "  IsSpam()\r\n"
      "endif\r\n",
      picked);
  EXPECT_EQ(r.stage, ScriptTestResult::Stage::Ran) << r.errorText;
  EXPECT_TRUE(r.spam) << picked;
  EXPECT_NE(r.details.find("Subject: "), std::string::npos) << r.details;
}

}  // namespace
