// Handles and run limits: small integers checked on every call, limits that
// end a runaway rule, and scripts that must not crash the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../twscript/src/limits.h"
#include "mockfns.h"

namespace {

// Builds oversized texts for the hostile-input test below.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Handles are positive, distinct and below 1000.
TEST(Handles, SmallPositiveAndReused) {
  int32_t a = CreateScript();
  int32_t b = CreateScript();
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_LT(b, 1000);
  CloseScript(a);
  // The number of a closed handle is handed out again by the very next CreateScript.
  EXPECT_EQ(CreateScript(), a);
  CloseScript(a);
  CloseScript(b);
}

// Each entry point must treat an unknown handle (0, negative, never issued, or INT32_MAX) as a
// failure: parse, GetError and the limit calls return false, and RunScript gives -1.
TEST(Handles, UnknownHandlesAreHarmless) {
  for (int32_t h : {0, -1, 999999, INT32_MAX}) {
    SCOPED_TRACE(h);
    EXPECT_FALSE(ParseScript(h, "x% = 1"));
    EXPECT_EQ(RunScript(h), -1);
    ResetScript(h);
    const char* text = "unchanged";
    int line = 7;
    // Even for an unknown handle, GetError overwrites the text with an empty string, so a caller
    // can always print it.
    EXPECT_FALSE(GetError(h, &text, &line, nullptr, nullptr));
    EXPECT_STREQ(text, "");
    CloseScript(h);
    ScriptLimits l{};
    EXPECT_FALSE(GetScriptLimits(h, &l));
    EXPECT_FALSE(SetScriptLimits(h, &l));
  }
  // Once closed, and even when closed twice, a handle behaves as unknown.
  int32_t h = CreateScript();
  CloseScript(h);
  CloseScript(h);  // twice
  EXPECT_EQ(RunScript(h), -1);
}

// A fresh handle has no compiled code, so it cannot run until a parse succeeds.
TEST(Handles, RunBeforeParse) {
  int32_t h = CreateScript();
  EXPECT_EQ(RunScript(h), -1);
  const char* text = nullptr;
  EXPECT_TRUE(GetError(h, &text, nullptr, nullptr, nullptr));
  EXPECT_STREQ(text, "Script not compiled");
  ResetScript(h);
  EXPECT_TRUE(ParseScript(h, nullptr));  // no text compiles to nothing
  EXPECT_EQ(RunScript(h), 0);
  CloseScript(h);
}

// New handles start with the tws default limits. A zero step limit and a null limits pointer are
// both refused.
TEST(Handles, DefaultLimitsAndRefusedValues) {
  int32_t h = CreateScript();
  ScriptLimits l{};
  ASSERT_TRUE(GetScriptLimits(h, &l));
  EXPECT_EQ(l.maxSteps, tws::kMaxSteps);
  EXPECT_EQ(l.maxGosubDepth, tws::kMaxGosubDepth);
  EXPECT_EQ(l.maxStringBytes, tws::kMaxStringBytes);
  EXPECT_EQ(l.maxBlockNesting, tws::kMaxBlockNesting);
  EXPECT_EQ(l.maxExprDepth, tws::kMaxExprDepth);
  EXPECT_EQ(l.maxScriptBytes, tws::kMaxScriptBytes);
  // The copy changes only maxSteps, so the refusal can come only from the zero step limit.
  ScriptLimits zero = l;
  zero.maxSteps = 0;
  EXPECT_FALSE(SetScriptLimits(h, &zero));
  EXPECT_FALSE(SetScriptLimits(h, nullptr));
  CloseScript(h);
}

// Four threads each create, parse, run and close 50 handles of their own at the same time.
// Registration happens once, before the threads start, and any failed parse or nonzero run counts
// as a failure.
TEST(Handles, ThreadsRunTheirOwnHandles) {
  mock::Register();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        int32_t h = CreateScript();
        if (!ParseScript(h, "n% = 0\nfor i% = 1 to 1000\nn% = n% + i%\nnext\ns$ = Upper(\"x\")")) ++failures;
        ResetScript(h);
        if (RunScript(h) != 0) ++failures;
        CloseScript(h);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

class Limits : public ::testing::Test {
 protected:
  void SetUp() override { mock::Register(); }
};

TEST_F(Limits, StepsCountStatements) {
  auto five = [](ScriptLimits& l) { l.maxSteps = 5; };
  mock::Outcome ok = mock::RunText("PUTI(1)\nPUTI(2)\nPUTI(3)\nPUTI(4)\nPUTI(5)", five);
  EXPECT_EQ(ok.rc, 0);
  mock::Outcome over = mock::RunText("PUTI(1)\nPUTI(2)\nPUTI(3)\nPUTI(4)\nPUTI(5)\nPUTI(6)", five);
  EXPECT_EQ(over.rc, -1);
  EXPECT_EQ(over.error, "Step limit exceeded");
  EXPECT_EQ(over.line, 6);
  EXPECT_EQ(over.log, "i:1 i:2 i:3 i:4 i:5");
}

TEST_F(Limits, LoopTurnsCount) {
  mock::Outcome o = mock::RunText("for i% = 1 to 100\nnext\nPUTI(1)", [](ScriptLimits& l) { l.maxSteps = 50; });
  EXPECT_EQ(o.error, "Step limit exceeded");
  EXPECT_EQ(o.line, 2);
}

TEST_F(Limits, GosubDepth) {
  mock::Outcome o = mock::RunText("gosub a\nreturn\na: n% = n% + 1\nPUTI(n%)\ngosub a",
                                  [](ScriptLimits& l) { l.maxGosubDepth = 3; });
  EXPECT_EQ(o.error, "GOSUB nesting too deep");
  EXPECT_EQ(o.log, "i:1 i:2 i:3");
}

TEST_F(Limits, BlockNesting) {
  auto two = [](ScriptLimits& l) { l.maxBlockNesting = 2; };
  EXPECT_TRUE(mock::RunText("if 1 then\nfor i% = 1 to 2\nnext\nendif", two).parsed);
  mock::Outcome o = mock::RunText("if 1 then\nfor i% = 1 to 2\nrepeat\nuntil 1\nnext\nendif", two);
  EXPECT_EQ(o.error, "Blocks nested too deeply (limit is 2)");
  EXPECT_EQ(o.line, 3);
}

// Two parentheses around 1 already exceed a limit of 2.
TEST_F(Limits, ExpressionDepth) {
  mock::Outcome o = mock::RunText("x% = ((1))", [](ScriptLimits& l) { l.maxExprDepth = 2; });
  EXPECT_EQ(o.error, "Expression nested too deeply (limit is 2)");
}

// The 8-byte result fits a limit of 8, while the 9-byte one fails.
TEST_F(Limits, StringSize) {
  auto small = [](ScriptLimits& l) { l.maxStringBytes = 8; };
  EXPECT_EQ(mock::RunText("s$ = \"1234\" + \"5678\"", small).rc, 0);
  EXPECT_EQ(mock::RunText("s$ = \"1234\" + \"56789\"", small).error, "String too long");
}

// maxSteps is left at its default here, so the default limit must be what ends this loop.
TEST_F(Limits, CopyingBigStringsCostsSteps) {
  // Each turn copies 1 MiB; the byte charge ends the loop long before
  // a million turns.
  mock::Outcome o = mock::RunText("s$ = BIG(1048576)\nrepeat\nt$ = s$\nn% = n% + 1\nuntil false");
  EXPECT_EQ(o.error, "Step limit exceeded");
}

// Each text would loop forever or grow without bound. With default limits every one must parse and
// then end with rc -1 and some error. The FOR covers the whole 32-bit range, and the last text
// spends its turns on work over strings of 1000000 bytes.
TEST_F(Limits, RunawayRulesEndAtDefaults) {
  const char* runaways[] = {
      "repeat\nuntil false",
      "a: goto a",
      "a: gosub a",
      "s$ = \"ab\"\nrepeat\ns$ = s$ + s$\nuntil false",
      "for i% = -2147483647 - 1 to 2147483647\nnext",
      "s$ = BIG(1000000)\nrepeat\nx% = InStr(s$, s$ + \"y\") + (\"y\" in s$) + Len(Upper(s$))\nuntil false",
  };
  for (const char* src : runaways) {
    SCOPED_TRACE(src);
    mock::Outcome o = mock::RunText(src);
    EXPECT_TRUE(o.parsed);
    EXPECT_EQ(o.rc, -1);
    EXPECT_NE(o.error, "");
  }
}

// Each text is huge or malformed, for example a million '(' or an unterminated string of 900000
// bytes.
TEST_F(Limits, HostileTextsGiveErrorsNotCrashes) {
  const std::string texts[] = {
      Repeat("(", 1000000),
      Repeat("if 1 then\n", 100000),
      Repeat("for i% = 1 to 2\n", 100000),
      Repeat("repeat\n", 100000),
      "x% = " + Repeat("not ", 200000) + "1",
      "x% = " + Repeat("- ", 200000) + "1",
      "s$ = \"" + Repeat("a", 900000),
      "s$ = \"" + Repeat("a", 900000) + "\"\nPUTI(Len(s$))",
      "PUTI(" + Repeat("1, ", 50000) + "1)",
      Repeat("x", 2000000),
      std::string("PUTI(1)\n\xff\xfe\x01"),
      Repeat(":", 1000) + Repeat("#", 1000),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    mock::Outcome o = mock::RunText(text);
    // A parse failure must carry a message and a range lying inside the text. Texts that do parse
    // are checked only in that the process survives them.
    if (!o.parsed) {
      EXPECT_NE(o.error, "");
      EXPECT_GE(o.start, 0);
      EXPECT_LE(o.start, o.end);
      EXPECT_LE(o.end, int(text.size()));
    }
  }
}

}  // namespace
