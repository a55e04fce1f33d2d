// Compile and run errors: the exact text, the line and the byte range that
// GetError gives, counted in the whole text handed to ParseScript.
#include <gtest/gtest.h>

#include "mockfns.h"

namespace {

// One expected error: its message, its 1-based line and its byte range, where end is exclusive
// (the ')' in "x% = )" gives 5..6). Offsets count from the start of the whole source.
struct ErrorCase {
  const char* name;
  std::string source;
  const char* text;
  int line, start, end;
};

// Builds inputs too long to write out, such as 65 IF lines or 100000 NOTs.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Errors at the end of the text or of a line get an empty range just past the last token: 8 in "x%
// = 1 +". Offsets count every byte, including newlines and CR: in ErrorOnThirdLine two 8-byte
// lines plus "PUTI(" give 21, and in ErrorBehindInclude three 8-byte CRLF lines plus the 9-byte
// "PUTI(1)\r\n" plus 5 give 38. BlocksTooDeep puts the 65th "if" at 64 × 10 = 640. A non-ASCII
// character is shown as '?', and its range covers only its first byte (5..6 for a two-byte
// character).
const ErrorCase kCompileErrors[] = {
    {"SyntaxAtEndOfText", "x% = 1 +", "Syntax error at end of text", 1, 8, 8},
    {"SyntaxAtEndOfLine", "x% = 1 +\nPUTI(1)", "Syntax error at end of line", 1, 8, 8},
    {"SyntaxNearToken", "x% = )", "Syntax error near ')'", 1, 5, 6},
    {"TwoValues", "x% = 1 2", "Syntax error near '2'", 1, 7, 8},
    {"BadNumber", "12abc = 1", "Syntax error near '12abc'", 1, 0, 5},
    {"BadCharacter", "x% = 1 @", "Syntax error near '@'", 1, 7, 8},
    {"NonAsciiShownAsQuestionMark", "x% = \xc3\xa9", "Syntax error near '?'", 1, 5, 6},
    {"AsyncNeedsCall", "async x% = 1", "Syntax error near 'x%'", 1, 6, 8},
    {"KeywordAsLabel", "goto then", "Syntax error near 'then'", 1, 5, 9},
    {"CallNeedsTouchingParen", "PUTI (1)", "Syntax error near 'PUTI'", 1, 0, 4},
    {"ElseWithoutStatement", "if 1 then PUTI(1) else", "Syntax error at end of text", 1, 22, 22},
    {"ErrorOnThirdLine", "PUTI(1)\nPUTI(2)\nPUTI(\"3\")", "Type mismatch: integer expected", 3, 21, 24},
    {"UnknownFunction", "x% = 1\nFOO(1)", "Unknown function 'FOO'", 2, 7, 10},
    {"ArgCount", "PUTI(1, 2)", "'PUTI' takes 1 argument(s)", 1, 0, 4},
    {"BuiltinArgCount", "x$ = Upper(\"a\", \"b\")", "'Upper' takes 1 argument(s)", 1, 5, 10},
    {"IntArgExpected", "PUTI(\"a\")", "Type mismatch: integer expected", 1, 5, 8},
    {"StrArgExpected", "PUTS(1 + 2)", "Type mismatch: string expected", 1, 5, 10},
    {"BuiltinStrExpected", "x% = Len(1)", "Type mismatch: string expected", 1, 9, 10},
    {"AssignMismatch", "x% = \"a\"", "Type mismatch: integer expected", 1, 5, 8},
    {"AssignStrMismatch", "x$ = 1 + 2", "Type mismatch: string expected", 1, 5, 10},
    {"PlusMixesTypes", "s$ = 1 + \"a\"", "Type mismatch: integer expected", 1, 9, 12},
    {"MinusOnString", "x% = \"a\" - 1", "Type mismatch: integer expected", 1, 5, 8},
    {"ConditionIsString", "if \"a\" then PUTI(1)", "Type mismatch: integer expected", 1, 3, 6},
    {"InNeedsStrings", "x% = \"a\" in 1", "Type mismatch: string expected", 1, 12, 13},
    {"NotOnString", "PUTI(not \"a\")", "Type mismatch: integer expected", 1, 9, 12},
    {"ForStringVariable", "for s$ = 1 to 2\nnext", "Type mismatch: integer expected", 1, 4, 6},
    {"ParenthesisedRange", "x% = (\"a\" + \"b\")", "Type mismatch: integer expected", 1, 5, 16},
    {"ProcedureGivesNoValue", "x% = PROC()", "'PROC' gives no value", 1, 5, 9},
    {"LabelUndefined", "goto nowhere", "Label 'nowhere' not defined", 1, 0, 12},
    {"GosubLabelUndefined", "PUTI(1)\ngosub Missing", "Label 'Missing' not defined", 2, 8, 21},
    {"LabelTwice", "a:\na:", "Label 'a' defined twice", 2, 3, 5},
    {"LabelTwiceIgnoringCase", "Top:\n:TOP", "Label 'TOP' defined twice", 2, 5, 9},
    {"IfWithoutEndif", "if 1 then\nPUTI(1)", "IF without ENDIF", 1, 0, 2},
    {"IfElseWithoutEndif", "PUTI(0)\nif 1 then\nelse\nPUTI(1)", "IF without ENDIF", 2, 8, 10},
    {"IfClosedByNext", "for i% = 1 to 2\nif 1 then\nnext", "IF without ENDIF", 2, 16, 18},
    {"ElseWithoutIf", "else", "ELSE without IF", 1, 0, 4},
    {"SecondElse", "if 1 then\nelse\nelse\nendif", "ELSE without IF", 3, 15, 19},
    {"EndifWithoutIf", "endif", "ENDIF without IF", 1, 0, 5},
    {"ForWithoutNext", "for i% = 1 to 2\nPUTI(i%)", "FOR without NEXT", 1, 0, 3},
    {"ForHeaderAtEnd", "for i% = 1 to 2", "FOR without NEXT", 1, 0, 3},
    {"NextWithoutFor", "next", "NEXT without FOR", 1, 0, 4},
    {"NextMismatch", "for i% = 1 to 2\nnext j%", "NEXT j% does not match FOR i%", 2, 21, 23},
    {"RepeatWithoutUntil", "repeat\nPUTI(1)", "REPEAT without UNTIL", 1, 0, 6},
    {"UntilWithoutRepeat", "until 1", "UNTIL without REPEAT", 1, 0, 5},
    {"UnterminatedStringAtLineEnd", "PUTS(\"abc)\nPUTI(1)", "Unterminated string", 1, 5, 10},
    {"UnterminatedStringAtEnd", "s$ = \"abc", "Unterminated string", 1, 5, 9},
    {"UnknownDirective", "#include \"x\"", "Unknown directive '#include'", 1, 0, 8},
    {"LoneHash", "#", "Unknown directive '#'", 1, 0, 1},
    {"GotoIntoLoop", "goto inside\nfor i% = 1 to 2\ninside: PUTI(1)\nnext", "GOTO into a loop", 1, 0, 11},
    {"GotoIntoOtherLoop", "for i% = 1 to 2\ngoto b\nnext\nrepeat\nb:\nuntil 1", "GOTO into a loop", 2, 16, 22},
    {"GosubIntoLoop", "gosub r\nrepeat\nr: PUTI(1)\nuntil 1", "GOSUB into a loop", 1, 0, 7},
    {"UnknownName", "x% = y", "Unknown name 'y'", 1, 5, 6},
    {"ConstantTwice", "#define A 1\n#define A 2", "Constant 'A' defined twice", 2, 20, 21},
    {"DefineNeedsLiteral", "#define A x%", "Syntax error near 'x%'", 1, 10, 12},
    {"NumberTooLarge", "x% = 2147483648", "Number too large", 1, 5, 15},
    {"HexTooLarge", "x% = 0x100000000", "Number too large", 1, 5, 16},
    {"BlocksTooDeep", Repeat("if 1 then\n", 65), "Blocks nested too deeply (limit is 64)", 65, 640, 642},
    {"ParenthesesTooDeep", "x% = " + Repeat("(", 300) + "1" + Repeat(")", 300),
     "Expression nested too deeply (limit is 200)", 1, 205, 206},
    {"NotTooDeep", "x% = " + Repeat("not ", 100000) + "1", "Expression nested too deeply (limit is 200)", 1,
     801, 804},
    {"MinusTooDeep", "x% = " + Repeat("-", 100000) + "x%", "Expression nested too deeply (limit is 200)", 1,
     204, 205},
    {"ErrorBehindInclude", "a% = 1\r\nb% = 2\r\nc% = 3\r\nPUTI(1)\r\nPUTI(\"x\")\r\n",
     "Type mismatch: integer expected", 5, 38, 41},
};

// Each row of kCompileErrors becomes its own test, with the mock functions registered again before
// it.
class CompileErrors : public ::testing::TestWithParam<ErrorCase> {
 protected:
  void SetUp() override { mock::Register(); }
};

// Parsing must fail, and the message, line and both ends of the range must all match the row.
TEST_P(CompileErrors, TextLineAndRange) {
  const ErrorCase& c = GetParam();
  mock::Outcome o = mock::RunText(c.source);
  EXPECT_FALSE(o.parsed);
  EXPECT_EQ(o.error, c.text);
  EXPECT_EQ(o.line, c.line);
  EXPECT_EQ(o.start, c.start);
  EXPECT_EQ(o.end, c.end);
}

// The lambda makes each row's name field its test name, so names must be unique and valid as
// identifiers for gtest.
INSTANTIATE_TEST_SUITE_P(Table, CompileErrors, ::testing::ValuesIn(kCompileErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// Run errors report the range of the failing part. In DivisionByZero, "x% = 0\n" is 7 bytes and
// "PUTI(1 " is 7 more, which puts the '/' at 14..15. StepLimit points at "until" (7..12), GotoLoop
// at "goto", and StringDoubling at the '+' at 24, after the 9-byte first line, the 7-byte
// "repeat\n" and "s$ = s$ ".
const ErrorCase kRunErrors[] = {
    {"DivisionByZero", "x% = 0\nPUTI(1 / x%)", "Division by zero", 2, 14, 15},
    {"ModByZero", "x% = Mod(1, 0)", "Division by zero", 1, 5, 8},
    {"StepZero", "for i% = 1 to 2 step 0\nnext", "STEP must not be 0", 1, 0, 3},
    {"StepLimit", "repeat\nuntil false", "Step limit exceeded", 2, 7, 12},
    {"GotoLoop", "a: goto a", "Step limit exceeded", 1, 3, 7},
    {"GosubRecursion", "a: gosub a", "GOSUB nesting too deep", 1, 3, 8},
    {"StringDoubling", "s$ = \"x\"\nrepeat\ns$ = s$ + s$\nuntil false", "String too long", 3, 24, 25},
};

// Uses the same table-driven form as CompileErrors, but here the text must parse and the error
// must come from the run.
class RunErrors : public ::testing::TestWithParam<ErrorCase> {
 protected:
  void SetUp() override { mock::Register(); }
};

// The run must return -1 and report the exact message and range.
TEST_P(RunErrors, TextLineAndRange) {
  const ErrorCase& c = GetParam();
  mock::Outcome o = mock::RunText(c.source);
  ASSERT_TRUE(o.parsed) << o.error;
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(o.error, c.text);
  EXPECT_EQ(o.line, c.line);
  EXPECT_EQ(o.start, c.start);
  EXPECT_EQ(o.end, c.end);
}

INSTANTIATE_TEST_SUITE_P(Table, RunErrors, ::testing::ValuesIn(kRunErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// A run error belongs to the handle and run that raised it: another handle still runs cleanly, and
// once reset, the failing handle loses its error and succeeds.
TEST(RunErrorsEnd, OnlyThatRunAndTheNextRunWorks) {
  mock::Register();
  mock::Clear();
  int32_t bad = CreateScript();
  int32_t good = CreateScript();
  // COUNTER gives 1 on the first run (division by zero), 2 on the second.
  ASSERT_TRUE(ParseScript(bad, "x% = COUNTER()\nPUTI(10 / (x% - 1))"));
  ASSERT_TRUE(ParseScript(good, "PUTS(\"fine\")"));
  ResetScript(bad);
  EXPECT_EQ(RunScript(bad), -1);
  const char* text = nullptr;
  int line = 0;
  ASSERT_TRUE(GetError(bad, &text, &line, nullptr, nullptr));
  EXPECT_STREQ(text, "Division by zero");
  EXPECT_EQ(line, 2);
  ResetScript(good);
  EXPECT_EQ(RunScript(good), 0);
  EXPECT_FALSE(GetError(good, nullptr, nullptr, nullptr, nullptr));
  // ResetScript clears the stored error before the run. This run gets 2 from COUNTER, so 10 / (2 -
  // 1) logs i:10.
  ResetScript(bad);
  EXPECT_FALSE(GetError(bad, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(RunScript(bad), 0);
  EXPECT_FALSE(GetError(bad, nullptr, nullptr, nullptr, nullptr));
  // The failed run left no entry, since the division ended it before PUTI was called.
  EXPECT_EQ(mock::gLog, (std::vector<std::string>{"s:fine", "i:10"}));
  CloseScript(bad);
  CloseScript(good);
}

// A handle whose parse failed refuses to run and keeps the parse error. Start 13 is the end of the
// text: 8 bytes of "PUTI(1)\n" plus 5 of "x% = ".
TEST(CompileErrorsEnd, FailedParseCannotRunAndKeepsItsError) {
  mock::Register();
  int32_t h = CreateScript();
  EXPECT_FALSE(ParseScript(h, "PUTI(1)\nx% = "));
  EXPECT_EQ(RunScript(h), -1);
  const char* text = nullptr;
  int line = 0, start = 0, end = 0;
  ASSERT_TRUE(GetError(h, &text, &line, &start, &end));
  EXPECT_STREQ(text, "Syntax error at end of text");
  EXPECT_EQ(line, 2);
  EXPECT_EQ(start, 13);
  // A good text on the same handle replaces the error.
  EXPECT_TRUE(ParseScript(h, "PUTI(1)"));
  // After a successful parse, GetError returns false and sets the text to an empty string, not to
  // null.
  EXPECT_FALSE(GetError(h, &text, &line, &start, &end));
  EXPECT_STREQ(text, "");
  EXPECT_EQ(RunScript(h), 0);
  CloseScript(h);
}

// maxScriptBytes limits the raw text. The 11-byte "PUTI(12345)" fails with an empty range at 0,
// while the 10-byte "PUTI(1234)" parses, so the limit is inclusive.
TEST(CompileErrorsEnd, ScriptTooLong) {
  mock::Register();
  mock::Outcome o = mock::RunText("PUTI(12345)", [](ScriptLimits& l) { l.maxScriptBytes = 10; });
  EXPECT_FALSE(o.parsed);
  EXPECT_EQ(o.error, "Script text too long (limit is 10 bytes)");
  EXPECT_EQ(o.line, 1);
  EXPECT_EQ(o.start, 0);
  EXPECT_EQ(o.end, 0);
  EXPECT_TRUE(mock::RunText("PUTI(1234)", [](ScriptLimits& l) { l.maxScriptBytes = 10; }).parsed);
}

}  // namespace
