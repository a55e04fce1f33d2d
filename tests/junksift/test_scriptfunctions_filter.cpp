// The filter-side script functions: verdict and rating, decision details,
// FILEOPEN/FILECLOSE with their handle table, ISINFECTED; called from
// rules and directly.
#include <gtest/gtest.h>

#include <sys/file.h>

#include "filter.h"
#include "fake_message_source.h"
#include "filter_env.h"
#include "message.h"
#include "scriptfunctions.h"
#include "testsupport.h"
#include "twscript.h"
#include "twsystem.h"

namespace {

using hmtest::ReadFile;
using hmtest::WriteFile;

// Value-initialising the ScriptArg zeroes its other members before one slot is set, as in the
// engine's slot arrays.
ScriptArg Int(int v) {
  ScriptArg a{};
  a.i = v;
  return a;
}

ScriptArg Text(const char* s) {
  ScriptArg a{};
  a.s = s;
  return a;
}

class ScriptFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empty include and rule files let LoadFilterConfiguration find all three files.
    WriteFile(env.Rules("junksift.inc"), "");
    WriteFile(env.Rules("user.jqr"), "");
    WriteFile(env.Rules("system.jqr"), "");
    LoadFilterConfiguration();
    // After the load: a load waits until no Filter exists.
    owned = std::make_unique<Filter>();
    spool = env.data + "/msg.msg";
    // A small spool message ending in a "." line. Run and Check read it, and IsInfected must leave
    // it unchanged.
    WriteFile(spool, "From: a@b\r\nSubject: s\r\n\r\nbody\r\n.\r\n");
  }

  // Runs a script body as the script test does; the Filter stays for
  // inspection.
  void Run(const std::string& body, int rating = 50) {
    // A script goes through create, parse, run and close. ASSERT returns from Run if the body
    // fails to parse.
    int32_t handle = CreateScript();
    ASSERT_TRUE(ParseScript(handle, body.c_str())) << body;
    MessageDescriptor d = MakeMessageDescriptor(spool.c_str());
    hmtest::FakeMessageSource source;
    filter().RunRule(d, handle, rating, source);
    const char* error = nullptr;
    // lastError is written only when GetError reports an error, and a null error text is stored as
    // "". Tests that call Run more than once clear it themselves.
    if (GetError(handle, &error, nullptr, nullptr, nullptr)) lastError = error ? error : "";
    CloseScript(handle);
  }

  FilterEnv env;
  std::string spool;
  std::string lastError;
  std::unique_ptr<Filter> owned;
  Filter& filter() { return *owned; }
};

TEST_F(ScriptFunctionsTest, WithoutARunningFilterNothingHappens) {
  // SetUp has built a Filter, yet Current() is null outside a run. Every function answers 0, or
  // kScriptFalse for ISINFECTED, and FreeString accepts null.
  ScriptArg args[3] = {Text("x"), Text("r"), Int(0x40)};
  EXPECT_EQ(Filter::Current(), nullptr);
  EXPECT_EQ(ISSPAM(args), 0);
  EXPECT_EQ(ISOK(args), 0);
  EXPECT_EQ(STOPCHECKING(args), 0);
  EXPECT_EQ(GETRULERATING(args), 0);
  EXPECT_EQ(SETRULERATING(args), 0);
  EXPECT_EQ(ADDDECISIONDETAILS(args), 0);
  EXPECT_EQ(FILEOPEN(args), 0);
  EXPECT_EQ(FILECLOSE(args), 0);
  EXPECT_EQ(ISINFECTED(args), kScriptFalse);
  FreeString(nullptr);
}

TEST_F(ScriptFunctionsTest, VerdictAndRating) {
  // GetRuleRating returns the rating passed to Run, so 30 - 100 = -70. IsOK does not clear the
  // spam flag, and the lines after StopChecking still run.
  Run("IsSpam()\r\nIsOK()\r\nStopChecking()\r\nSetRuleRating(GetRuleRating() - 100)\r\n", 30);
  EXPECT_TRUE(filter().SpamFlag());
  EXPECT_TRUE(filter().GoodFlag());
  EXPECT_TRUE(filter().StopFlag());
  EXPECT_EQ(filter().RuleRating(), -70);
}

TEST_F(ScriptFunctionsTest, DecisionDetails) {
  // A detail keeps its leading blanks and gains a tab before it and a newline after it. Empty and
  // all-whitespace texts add nothing.
  Run("AddDecisionDetails(\"  kept blanks\")\r\nAddDecisionDetails(\"\")\r\nAddDecisionDetails(\" \t \")\r\n");
  EXPECT_EQ(filter().RuleDetails(), "\t  kept blanks\n");
}

TEST_F(ScriptFunctionsTest, DebugLoggingNamesTheVerdictCalls) {
  FilterConfig.debugLogging = true;
  Run("IsSpam()\r\nIsOK()\r\n");
  // debugLogging is a global setting, so it is reset for the tests that follow.
  FilterConfig.debugLogging = false;
  std::string log = env.Log();
  EXPECT_NE(log.find("IsSpam called"), std::string::npos);
  EXPECT_NE(log.find("IsOK called"), std::string::npos);
}

TEST_F(ScriptFunctionsTest, InfectedIsFalseWithoutAScanner) {
  Run("if IsInfected() then IsSpam()\r\n");
  EXPECT_FALSE(filter().SpamFlag());
  // IsInfected was false, so IsSpam never ran. The spool file is unchanged byte for byte.
  EXPECT_EQ(ReadFile(spool), "From: a@b\r\nSubject: s\r\n\r\nbody\r\n.\r\n");
}

// ---------------------------------------------------------------- files

TEST(ScriptFileModes, OnlyFopenModesAreAccepted) {
  // Accepted forms: one of r, w or a, an optional '+', and at most one of b or t, placed before or
  // after the '+'. Upper case, spaces, a second b/t letter, 'x' and a doubled '+' are refused.
  for (const char* ok : {"r", "w", "a", "r+", "w+", "a+", "rb", "wb", "ab", "rt", "r+b", "rb+", "w+t", "at+"})
    EXPECT_TRUE(IsScriptFileMode(ok)) << ok;
  for (const char* bad : {"", "x", "rw", "w;rm", "r++", "rbb", "b", "w+x", "R", " r", "r ", "wx", "bt", "rbt"})
    EXPECT_FALSE(IsScriptFileMode(bad)) << bad;
  EXPECT_FALSE(IsScriptFileMode(nullptr));
}

TEST_F(ScriptFunctionsTest, FileCloseTwiceGivesZero) {
  // SetRuleRating(h%) exposes the handle through RuleRating, so a positive rating shows a nonzero
  // handle. The first close returns 1. A repeated or unknown handle returns 0.
  Run("h% = FileOpen(\"notes.txt\", \"w\", 0x40)\r\n"
      "if h% <> 0 then SetRuleRating(h%)\r\n"
      "if FileClose(h%) = 1 then AddDecisionDetails(\"first\")\r\n"
      "if FileClose(h%) = 0 then AddDecisionDetails(\"second\")\r\n"
      "if FileClose(12345) = 0 then AddDecisionDetails(\"unknown\")\r\n");
  EXPECT_EQ(lastError, "");
  EXPECT_GT(filter().RuleRating(), 0);
  EXPECT_EQ(filter().RuleDetails(), "\tfirst\n\tsecond\n\tunknown\n");
  // A relative name is taken in the rules folder.
  EXPECT_TRUE(TWFile::exists(env.Rules("notes.txt").c_str()));
}

TEST_F(ScriptFunctionsTest, MalformedOpensAreRefused) {
  std::string existing = env.Rules("existing.txt");
  WriteFile(existing, "keep");
  struct Case {
    const char* what;
    const char* name;
    const char* mode;
    int share;
  } cases[] = {
      {"mode with a command", "existing.txt", "w;rm", 0x40},
      {"unknown mode", "existing.txt", "x", 0x40},
      {"empty mode", "existing.txt", "", 0x40},
      {"share flag", "existing.txt", "w", 0x99},
      {"share zero", "existing.txt", "w", 0},
      {"empty name", "", "r", 0x40},
      {"line break in name", "a\nb", "w", 0x40},
      {"missing file", "/nonexistent/folder/x", "r", 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each refused open returns 0 before anything touches the file. The "w" cases leave
    // existing.txt untruncated, as the check after the loop shows.
    EXPECT_EQ(filter().FileOpen(c.name, c.mode, c.share), 0);
  }
  EXPECT_EQ(ReadFile(existing), "keep");
  ScriptArg missing[3] = {Text(nullptr), Text("r"), Int(0x40)};
  // A null name slot makes FILEOPEN return 0.
  EXPECT_EQ(FILEOPEN(missing), 0);
}

// A rule could pass message text as the name and create or empty any file
// the user may write: only plain names of the rules folder open, the rest
// end the rule with a run error and touch nothing.
TEST_F(ScriptFunctionsTest, NamesOutsideTheRulesFolderAreARunError) {
  std::string outside = env.data + "/outside.txt";
  WriteFile(outside, "keep");
  const std::string names[] = {outside, "../outside.txt", "..", ".", "sub/x.txt", "..\\outside.txt", "tab\tname"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    lastError.clear();
    // IsSpam runs before the refused FileOpen. The detail line after it never runs, because the
    // run error ends the rule.
    Run("IsSpam()\r\nh% = FileOpen(\"" + name + "\", \"w\", 0x40)\r\nAddDecisionDetails(\"after\")\r\n");
    EXPECT_EQ(lastError, "FILEOPEN: the file must be in the rules folder");
    // Details start empty on each rule run, so an empty text shows this run stopped at the call.
    EXPECT_EQ(filter().RuleDetails(), "") << "the rule stopped at the call";
    // Called directly instead of from a script, the same name gives 0 without a run error.
    EXPECT_EQ(filter().FileOpen(name.c_str(), "w", 0x40), 0);
  }
  EXPECT_EQ(ReadFile(outside), "keep");
  EXPECT_NE(env.Log().find("FILEOPEN refused: '../outside.txt' is no file of the rules folder"), std::string::npos);
  // A plain name still opens in the rules folder.
  lastError.clear();
  Run("h% = FileOpen(\"inside.txt\", \"w\", 0x40)\r\nif h% <> 0 then AddDecisionDetails(\"opened\")\r\n");
  EXPECT_EQ(lastError, "");
  EXPECT_EQ(filter().RuleDetails(), "\topened\n");
}

TEST_F(ScriptFunctionsTest, SharingRefusalComesBeforeTruncation) {
  std::string path = env.Rules("shared.txt");
  WriteFile(path, "content");
  // The first handle denies both reading and writing by others, so the "w" open must fail. The
  // unchanged "content" shows the refusal comes before truncation.
  int first = filter().FileOpen("shared.txt", "r", kShareDenyReadWrite);
  ASSERT_NE(first, 0);
  EXPECT_EQ(filter().FileOpen("shared.txt", "w", kShareDenyWrite), 0);
  EXPECT_EQ(ReadFile(path), "content");
  EXPECT_EQ(filter().FileClose(first), 1);
  // Once the first handle is closed, the same open succeeds and truncates the file to "".
  int second = filter().FileOpen("shared.txt", "w", kShareDenyWrite);
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first) << "a closed handle is not given out again at once";
  EXPECT_EQ(ReadFile(path), "");
}

TEST_F(ScriptFunctionsTest, OpenFilesAreBoundedAndClosedAfterTheCheck) {
  WriteFile(env.Rules("many.txt"), "x");
  const std::string path = "many.txt";
  std::vector<int> handles;
  // All kMaxScriptFiles slots are filled with the same file. The next open returns 0.
  for (int i = 0; i < kMaxScriptFiles; ++i) {
    int h = filter().FileOpen(path.c_str(), "r", kShareDenyNone);
    ASSERT_NE(h, 0) << i;
    handles.push_back(h);
  }
  EXPECT_EQ(filter().FileOpen(path.c_str(), "r", kShareDenyNone), 0);
  // A check closes what rules left open.
  MessageDescriptor d = MakeMessageDescriptor(spool.c_str());
  hmtest::FakeMessageSource source;
  // After the check, none of the old handles closes. The freed slots let a new open succeed.
  filter().Check(d, 10, source);
  for (int h : handles) EXPECT_EQ(filter().FileClose(h), 0);
  EXPECT_NE(filter().FileOpen(path.c_str(), "r", kShareDenyNone), 0);
}

}  // namespace
