// The calling convention towards the host: the slot layout, the result
// kinds, text blocks freed exactly once, and the function registry.
#include <gtest/gtest.h>

#include "mockfns.h"

namespace {

class Calls : public ::testing::Test {
 protected:
  void SetUp() override { mock::Register(); }
};

// The expected log shows the three arguments reaching the host in script order: the integer 7,
// then the text "txt!" built from t$ plus "!", then -1.
TEST_F(Calls, SlotsAreEightBytesInScriptOrder) {
  mock::Outcome o = mock::RunText("t$ = \"txt\"\nSLOTS(7, t$ + \"!\", -1)");
  ASSERT_TRUE(o.parsed) << o.error;
  EXPECT_EQ(o.log, "slots:7,txt!,-1");
}

// Predicates yield -1 for true and 0 for false, and the third line shows a predicate result used
// directly as an IF condition, where -1 counts as true.
TEST_F(Calls, PredicatesGiveMinusOneAndZero) {
  mock::Outcome o = mock::RunText("PUTI(YES())\nPUTI(NO())\nif YES() then PUTS(\"t\")");
  EXPECT_EQ(o.log, "YES i:-1 NO i:0 YES s:t");
}

// Both the plain and the async call run the host procedure, which gives two PROC entries, and the
// run still ends with rc 0.
TEST_F(Calls, ProcedureResultIsIgnored) {
  mock::Outcome o = mock::RunText("PROC()\nasync PROC()");
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.log, "PROC PROC");
}

// The loop alone gets five Echo results, and each one replaces the text s$ held before; one more
// Echo result is never stored at all. The counts below still have to match.
TEST_F(Calls, TextResultsFreedExactlyOnce) {
  mock::Outcome o = mock::RunText(
      "for i% = 1 to 5\n  s$ = Echo(i% as string)\nnext\nEcho(\"discarded\")\n"
      "x% = Len(EMPTYTEXT())\nn$ = NULLTEXT()\nPUTS(s$)");
  ASSERT_EQ(o.rc, 0) << o.error;
  EXPECT_EQ(o.log, "s:5");
  // gAllocated and gFreed must be equal, so each text block the host handed out was released once
  // and only once.
  EXPECT_EQ(mock::gAllocated, 7);
  EXPECT_EQ(mock::gFreed, 7);
}

// BIG(n) gives n bytes (BIG(100) has Len 100 below), so 101 is one byte over the limit of 100;
// start 5 is the offset of "BIG" in "s$ = BIG(101)".
TEST_F(Calls, TextResultFreedWhenTooLong) {
  mock::Outcome o = mock::RunText("s$ = BIG(101)", [](ScriptLimits& l) { l.maxStringBytes = 100; });
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(o.error, "String too long");
  EXPECT_EQ(o.start, 5);
  EXPECT_EQ(mock::gAllocated, 1);
  EXPECT_EQ(mock::gFreed, 1);
}

// The division by zero comes after Len has already used Echo's text, so the block must still be
// freed although the statement ends in an error.
TEST_F(Calls, TextResultFreedWhenTheStatementFailsLater) {
  mock::Outcome o = mock::RunText("x% = Len(Echo(\"abc\")) / 0");
  EXPECT_EQ(o.error, "Division by zero");
  EXPECT_EQ(mock::gAllocated, 1);
  EXPECT_EQ(mock::gFreed, 1);
}

// A result of exactly maxStringBytes (100) is accepted, so the limit is inclusive, and the one
// block is still freed by the end.
TEST_F(Calls, TextResultAtTheLimitIsKept) {
  mock::Outcome o = mock::RunText("s$ = BIG(100)\nPUTI(Len(s$))", [](ScriptLimits& l) { l.maxStringBytes = 100; });
  EXPECT_EQ(o.rc, 0) << o.error;
  EXPECT_EQ(o.log, "i:100");
  EXPECT_EQ(mock::gFreed, 1);
}

TEST_F(Calls, ArgumentStringsOutliveOnlyTheCall) {
  // The same temporary carries several arguments in turn; each call sees its own.
  mock::Outcome o = mock::RunText("PUTS(Echo(\"a\" + \"b\") + Echo(\"c\" + \"d\"))");
  // If the second concatenation had overwritten the text the first Echo received or returned, the
  // result would not read "abcd".
  EXPECT_EQ(o.log, "s:abcd");
}

// The run ends with rc 0 and logs -1, the value REENTER hands back, so the refusal does not end
// the run.
TEST_F(Calls, ReenteringTheRunningHandleIsRefused) {
  mock::Outcome o = mock::RunText("PUTI(REENTER())");
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.log, "i:-1");
}

// Pairs a label for SCOPED_TRACE with one registry entry that RegisterScriptFunctions must reject.
struct BadEntry {
  const char* name;
  ScriptFunctionInfo info;
};

// Each entry breaks one rule in an otherwise complete entry: a null name, a name starting with a
// digit or holding a blank, a kind value of 7, an unknown argument letter, nine argument letters,
// a predicate given only the second function slot, or a text kind given only the first.
const BadEntry kBadEntries[] = {
    {"NullName", {nullptr, kScriptProcedure, "", &mock::Proc, nullptr}},
    {"NameStartsWithDigit", {"1X", kScriptProcedure, "", &mock::Proc, nullptr}},
    {"NameWithBlank", {"A B", kScriptProcedure, "", &mock::Proc, nullptr}},
    {"UnknownKind", {"OK", ScriptFunctionKind(7), "", &mock::Proc, nullptr}},
    {"UnknownArgLetter", {"OK", kScriptProcedure, "x", &mock::Proc, nullptr}},
    {"NineArguments", {"OK", kScriptProcedure, "iiiiiiiii", &mock::Proc, nullptr}},
    {"PredicateWithoutFunction", {"OK", kScriptPredicate, "", nullptr, &mock::Echo}},
    {"TextWithoutTextFunction", {"OK", kScriptText, "s", &mock::Proc, nullptr}},
};

// A host function may refuse its call: the rule ends with its run error at
// that call, the result is not stored, a text result is still freed.
TEST_F(Calls, RefusedCallEndsTheRunWithItsError) {
  // A nonzero line marks a failing case. The second case logs nothing, because the run ends before
  // PUTI. The third shows that the statement before the refusal ran and the one after did not.
  struct Case {
    const char* text;
    int rc;
    const char* log;
    const char* error;
    int line;
  } cases[] = {
      {"x% = REFUSE(0)\nPUTI(x%)", 0, "i:77", "", 0},
      {"x% = 1\nx% = REFUSE(1)\nPUTI(x%)", -1, "", "REFUSE refused its call", 2},
      {"PUTS(\"a\")\ns$ = REFUSETEXT()\nPUTS(\"b\")", -1, "s:a", "REFUSETEXT refused its call", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mock::Outcome o = mock::RunText(c.text);
    ASSERT_TRUE(o.parsed);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.log, c.log);
    EXPECT_EQ(o.error, c.error);
    if (c.line) {
      EXPECT_EQ(o.line, c.line);
    }
    EXPECT_EQ(mock::gAllocated, mock::gFreed);
  }
  // A refusal outside any run leaves the next run alone.
  FailScriptCall("stray");
  mock::Outcome o = mock::RunText("PUTI(REFUSE(0))");
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.error, "");
}

// Each bad entry follows a valid NEWONE entry. NEWONE must stay unknown afterwards, so a rejected
// table registers none of its entries. A null table with count 1 is refused, while a count of 0
// succeeds even with a null table.
TEST_F(Calls, MalformedTablesRegisterNothing) {
  for (const BadEntry& bad : kBadEntries) {
    SCOPED_TRACE(bad.name);
    // NEWONE is placed first so that it would already be present if entries were taken one at a
    // time before the bad one was seen.
    ScriptFunctionInfo table[] = {{"NEWONE", kScriptProcedure, "", &mock::Proc, nullptr}, bad.info};
    EXPECT_FALSE(RegisterScriptFunctions(table, 2, &mock::FreeString));
    EXPECT_EQ(mock::RunText("NEWONE()").error, "Unknown function 'NEWONE'");
  }
  EXPECT_FALSE(RegisterScriptFunctions(nullptr, 1, nullptr));
  EXPECT_TRUE(RegisterScriptFunctions(nullptr, 0, &mock::FreeString));
}

// Names match regardless of case, so "puti" and "PUTI" are one entry. The later one, which takes a
// string, wins, and that is why a text argument now parses.
TEST_F(Calls, LaterEntryReplacesEarlier) {
  ScriptFunctionInfo table[] = {{"puti", kScriptProcedure, "i", &mock::PutI, nullptr},
                                {"PUTI", kScriptProcedure, "s", &mock::PutS, nullptr}};
  ASSERT_TRUE(RegisterScriptFunctions(table, 2, &mock::FreeString));
  EXPECT_EQ(mock::RunText("PUTI(\"now text\")").log, "s:now text");
}

// A script compiled before StopScriptEngine keeps working, while a script compiled afterwards can
// no longer find the same name.
TEST_F(Calls, NamesBoundAtCompileTime) {
  int32_t h = CreateScript();
  ASSERT_TRUE(ParseScript(h, "PUTI(1)"));
  StopScriptEngine();  // forgets the table; the compiled call stays bound
  mock::Clear();
  EXPECT_EQ(RunScript(h), 0);
  EXPECT_EQ(mock::gLog, std::vector<std::string>{"i:1"});
  int32_t later = CreateScript();
  EXPECT_FALSE(ParseScript(later, "PUTI(1)"));
  const char* text = nullptr;
  ASSERT_TRUE(GetError(later, &text, nullptr, nullptr, nullptr));
  EXPECT_STREQ(text, "Unknown function 'PUTI'");
  CloseScript(later);
  CloseScript(h);  // after StopScriptEngine, as at shut-down
}

// Len, Upper and Max parse and run even after StopScriptEngine has dropped the registered table.
TEST_F(Calls, BuiltinsNeedNoRegistry) {
  StopScriptEngine();
  int32_t h = CreateScript();
  EXPECT_TRUE(ParseScript(h, "x% = Len(Upper(\"a\")) + Max(1, 2)"));
  EXPECT_EQ(RunScript(h), 0);
  CloseScript(h);
}

}  // namespace
