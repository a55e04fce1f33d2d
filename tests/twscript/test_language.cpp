// Every construct of the rule-script language, run against mock functions.
#include <gtest/gtest.h>

#include "mockfns.h"

namespace {

// One row of the table. The log joins the mock calls with spaces: "i:" entries for PUTI, "s:"
// entries for PUTS, and bare names for YES, NO and PROC.
struct Case {
  const char* name;
  const char* source;
  const char* log;  // what the mock functions saw, in order
};

// Integers are 32-bit and wrap (2147483647 + 1 gives -2147483648, and 65536 * 65536 gives 0), and
// division truncates toward zero (-7 / 2 gives -3). Comparisons give -1 or 0. String = is
// case-sensitive ("B" = "b" gives 0), while IN and InStr ignore case, with InStr counting from 1.
// AND skips its right side only on 0, and OR only on -1, so 1 OR YES() still calls YES. After the
// loop a FOR variable holds the first value past the limit (13 after 1 to 10 step 4), or its start
// value when the range is empty.
const Case kCases[] = {
    {"Precedence", "x% = 1 + 2 * 3\nPUTI(x%)\nPUTI((1 + 2) * 3)\nPUTI(10 - 2 - 3)", "i:7 i:9 i:5"},
    {"DivisionTruncates", "PUTI(7 / 2)\nPUTI(-7 / 2)", "i:3 i:-3"},
    {"ArithmeticWraps", "PUTI(2147483647 + 1)\nPUTI((-2147483647 - 1) / -1)\nPUTI(65536 * 65536)",
     "i:-2147483648 i:-2147483648 i:0"},
    {"UnaryMinus", "x% = 5\nPUTI(-x%)\nPUTI(- -x%)\nPUTI(-(2 + 3))", "i:-5 i:5 i:-5"},
    {"HexLiterals", "PUTI(0x10)\nPUTI(0xFFFFFFFF)\nPUTI(0x80000000)", "i:16 i:-1 i:-2147483648"},
    {"StringQuotes", "s$ = \"say \"\"hi\"\"\"\nPUTS(s$ + \"!\")", "s:say \"hi\"!"},
    {"DefaultValues", "PUTI(n%)\nPUTS(\"[\" + s$ + \"]\")", "i:0 s:[]"},
    {"VariableNamesIgnoreCase", "Abc% = 3\nPUTI(aBC%)\nName$ = \"n\"\nPUTS(NAME$)", "i:3 s:n"},
    {"IntAndStringVariablesApart", "x% = 1\nx$ = \"s\"\nPUTI(x%)\nPUTS(x$)", "i:1 s:s"},
    {"IntComparisons", "PUTI(1 = 1)\nPUTI(1 <> 1)\nPUTI(1 < 2)\nPUTI(2 > 1)\nPUTI(2 <= 1)\nPUTI(2 >= 2)",
     "i:-1 i:0 i:-1 i:-1 i:0 i:-1"},
    {"StringComparisons",
     "PUTI(\"a\" < \"b\")\nPUTI(\"B\" = \"b\")\nPUTI(\"abc\" >= \"abd\")\nPUTI(\"x\" <> \"y\")\n"
     "PUTI(\"b\" > \"abc\")\nPUTI(\"ab\" <= \"ab\")",
     "i:-1 i:0 i:0 i:-1 i:-1 i:-1"},
    {"BitwiseLogic", "PUTI(6 and 3)\nPUTI(6 or 3)\nPUTI(6 xor 3)\nPUTI(not 0)\nPUTI(not 1)",
     "i:2 i:7 i:5 i:-1 i:-2"},
    {"TrueFalse", "PUTI(true)\nPUTI(false)\nPUTI(TRUE = -1)", "i:-1 i:0 i:-1"},
    {"AndSkipsRightWhenZero", "if NO() and YES() then PUTI(1)", "NO"},
    {"OrSkipsRightWhenTrue", "if YES() or NO() then PUTI(1)", "YES i:1"},
    {"OrRunsRightUnlessMinusOne", "x% = 1 or YES()\nPUTI(x%)", "YES i:-1"},
    {"AndRunsRightWhenNonZero", "PUTI(YES() and NO())", "YES NO i:0"},
    {"NotBindsLooserThanComparison", "PUTI(not 1 = 2)", "i:-1"},
    {"AndBindsTighterThanOr", "PUTI(0 and 0 or -1)\nPUTI(-1 or 0 and 0)\nPUTI(1 xor 1 and 0)", "i:-1 i:-1 i:1"},
    {"InIgnoresCase", "PUTI(\"ELL\" in \"hello\")\nPUTI(\"\" in \"abc\")\nPUTI(\"x\" in \"abc\")", "i:-1 i:0 i:0"},
    {"AsInteger", "PUTI(\" -42abc\" as integer)\nPUTI(\"99999999999\" as integer)\nPUTI(\"x\" as integer)\n"
                  "PUTI(\"+7\" as integer)\nPUTI(5 as integer)",
     "i:-42 i:2147483647 i:0 i:7 i:5"},
    {"AsString", "PUTS(12 as string + \"!\")\nPUTS(-3 as string)\nPUTS(\"s\" as string)", "s:12! s:-3 s:s"},
    {"BuiltinCase", "PUTS(Upper(\"aB1\") + Lower(\"Ab\"))\nPUTI(Len(\"abc\"))\nPUTI(len(\"\"))", "s:AB1ab i:3 i:0"},
    {"BuiltinTrim", "PUTS(\"[\" + Trim(\" \t x y  \") + \"]\")", "s:[x y]"},
    {"BuiltinLeftRight",
     "PUTS(Left(\"abc\", 2) + Left(\"abc\", 9) + Left(\"abc\", -1))\nPUTS(Right(\"abc\", 2) + Right(\"abc\", 0))",
     "s:ababc s:bc"},
    {"BuiltinMid",
     "PUTS(Mid(\"abcdef\", 2, 3) + \"|\" + Mid(\"abc\", 0, 2) + \"|\" + Mid(\"abc\", 3, 9) + \"|\" + "
     "Mid(\"abc\", 5, 1) + \"|\" + Mid(\"abc\", 1, -1))",
     "s:bcd|a|c||"},
    {"BuiltinInStr", "PUTI(InStr(\"abcABC\", \"CA\"))\nPUTI(InStr(\"abc\", \"x\"))\nPUTI(InStr(\"abc\", \"\"))",
     "i:3 i:0 i:0"},
    {"BuiltinMinMaxMod", "PUTI(Min(3, -4))\nPUTI(Max(3, -4))\nPUTI(Mod(7, 3))\nPUTI(Mod(-7, 3))",
     "i:-4 i:3 i:1 i:-1"},
    {"OneLineIf", "if 1 = 2 then PUTI(1) else PUTI(2)\nif 1 then PUTI(3) else PUTI(4)\nif 0 then PUTI(5)",
     "i:2 i:3"},
    {"OneLineIfWithJumps", "if 1 then goto a else gosub b\nPUTI(1)\na: PUTI(2)\nreturn\nb: PUTI(3)", "i:2"},
    {"BlockIfElse", "if 0 then\nPUTI(1)\nelse\nPUTI(2)\nendif\nif 1 then\nPUTI(3)\nendif\nPUTI(4)",
     "i:2 i:3 i:4"},
    {"NestedBlocks",
     "for i% = 1 to 3\n  if Mod(i%, 2) = 1 then\n    if i% = 3 then\n      PUTS(\"three\")\n    else\n"
     "      PUTI(i%)\n    endif\n  endif\nnext",
     "i:1 s:three"},
    {"ForStep", "for i% = 1 to 10 step 4\nPUTI(i%)\nnext i%\nPUTI(i%)", "i:1 i:5 i:9 i:13"},
    {"ForDownto", "for i% = 3 downto 1\nPUTI(i%)\nnext\nPUTI(i%)", "i:3 i:2 i:1 i:0"},
    {"ForDowntoStep", "for i% = 10 downto 1 step 4\nPUTI(i%)\nnext", "i:10 i:6 i:2"},
    {"ForEmptyRange", "for i% = 5 to 1\nPUTI(i%)\nnext\nPUTI(i%)", "i:5"},
    {"ForNegativeStep", "for i% = 3 to 1 step -1\nPUTI(i%)\nnext", "i:3 i:2 i:1"},
    {"ForLimitEvaluatedOnce", "n% = 3\nfor i% = 1 to n%\nn% = 10\nPUTI(i%)\nnext", "i:1 i:2 i:3"},
    {"ForAtIntMaxEnds", "for i% = 2147483646 to 2147483647\nPUTI(i%)\nnext", "i:2147483646 i:2147483647"},
    {"ForBoundsFromCalls", "for i% = COUNTER() to COUNTER() + 1\nPUTI(i%)\nnext", "i:1 i:2 i:3"},
    {"RepeatRunsOnce", "repeat\nPUTI(1)\nuntil true", "i:1"},
    {"RepeatCounts", "n% = 0\nrepeat\nn% = n% + 1\nuntil n% >= 3\nPUTI(n%)", "i:3"},
    {"GotoBackwards", "n% = 0\nagain: n% = n% + 1\nif n% < 3 then goto again\nPUTI(n%)", "i:3"},
    {"ColonLabel", "goto skip\nPUTI(1)\n:skip\nPUTI(2)", "i:2"},
    {"LabelNamesIgnoreCase", "goto Done\nPUTI(1)\nDONE:", ""},
    {"GosubReturn", "gosub s\nPUTI(2)\nreturn\ns:\nPUTI(1)\nreturn", "i:1 i:2"},
    {"NestedGosub", "gosub a\nPUTI(3)\nreturn\na: gosub b\nPUTI(2)\nreturn\nb: PUTI(1)\nreturn", "i:1 i:2 i:3"},
    {"TopLevelReturnEnds", "PUTI(1)\nreturn\nPUTI(2)", "i:1"},
    {"GotoOutOfLoop", "for i% = 1 to 10\nif i% = 3 then goto done\nnext\ndone: PUTI(i%)", "i:3"},
    {"GotoInsideLoop", "for i% = 1 to 2\ngoto inner\nPUTI(99)\ninner: PUTI(i%)\nnext", "i:1 i:2"},
    {"GosubFromLoop", "for i% = 1 to 2\ngosub show\nnext\nreturn\nshow: PUTI(i%)\nreturn", "i:1 i:2"},
    {"Define",
     "#define LIMIT 15\n#define NEG -3\n#define WORD \"w\"\n#define YESV true\nPUTI(LIMIT + NEG)\nPUTS(WORD)\n"
     "PUTI(YESV)\n#DEFINE low 1\nPUTI(LOW)",
     "i:12 s:w i:-1 i:1"},
    {"Comments", "// top\nPUTI(1) // tail\n   // indented\nPUTS(\"// not a comment\")", "i:1 s:// not a comment"},
    {"CrLfLines", "PUTI(1)\r\nif 1 then\r\nPUTI(2)\r\nendif\r\n", "i:1 i:2"},
    {"Async", "async PUTI(5)\nASYNC Echo(\"x\")", "i:5"},
    {"ResultsDiscarded", "YES()\nCOUNTER()\nPUTI(COUNTER())", "YES i:2"},
    {"FunctionNamesIgnoreCase", "puti(1)\nPuTs(echo(\"e\"))", "i:1 s:e"},
    {"NullAndEmptyText", "PUTS(\"[\" + NULLTEXT() + \"]\")\nPUTS(\"[\" + EMPTYTEXT() + \"]\")", "s:[] s:[]"},
    {"KeywordBeforeParen", "PUTI(not(0))\nif(1) then PUTI(1)", "i:-1 i:1"},
    {"CallArguments", "PUTI(ADD3(1, 2 * 3, COUNTER()))\nPUTS(REPEATTEXT(\"ab\", 3))", "i:8 s:ababab"},
    {"StringSelfAssign", "a$ = \"x\"\na$ = a$ + a$\na$ = \"<\" + a$\nPUTS(a$)\nb$ = a$ + \"c\"\nPUTS(b$ + a$)",
     "s:<xx s:<xxc<xx"},
    {"EmptyText", "", ""},
    {"OnlyBlankLines", "\n\n   \n// c\n", ""},
    {"LabelAndStatementOnOneLine", "goto x\nx: PUTI(1)", "i:1"},
    {"IncludePrefix",
     "Subject$ = Echo(\"Buy now\")\nWhy$ = \"\"\ngoto js_Body\njs_Spam:\n  if Why$ <> \"\" then PUTS(Why$)\n"
     "  PUTS(\"spam\")\n  return\njs_Body:\nif \"buy\" in Subject$ then\n  Why$ = \"Subject: \" + Subject$\n"
     "  gosub js_Spam\nendif\n",
     "s:Subject: Buy now s:spam"},
};

// Each row of kCases runs as its own test, with the mock functions registered again first.
class Language : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { mock::Register(); }
};

// A parse failure prints its message, line and byte range, so a broken row is easy to find. A
// clean run must also leave the error text empty.
TEST_P(Language, Runs) {
  const Case& c = GetParam();
  mock::Outcome o = mock::RunText(c.source);
  ASSERT_TRUE(o.parsed) << o.error << " at line " << o.line << " " << o.start << ".." << o.end;
  EXPECT_EQ(o.rc, 0) << o.error;
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.log, c.log);
}

// The test names come from each row's name field.
INSTANTIATE_TEST_SUITE_P(Constructs, Language, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Variables keep their values across runs of the same handle. The second run adds to 1 and "a",
// giving 2 and "aa", and ResetScript puts them back to 0 and empty.
TEST(LanguageState, VariablesLastUntilReset) {
  mock::Register();
  mock::Clear();
  int32_t h = CreateScript();
  ASSERT_TRUE(ParseScript(h, "x% = x% + 1\ns$ = s$ + \"a\"\nPUTI(x%)\nPUTS(s$)"));
  EXPECT_EQ(RunScript(h), 0);
  EXPECT_EQ(RunScript(h), 0);
  ResetScript(h);
  EXPECT_EQ(RunScript(h), 0);
  // The last two entries match the first run's, which shows the reset took effect.
  EXPECT_EQ(mock::gLog, (std::vector<std::string>{"i:1", "s:a", "i:2", "s:aa", "i:1", "s:a"}));
  CloseScript(h);
}

// #define constants belong to the compiled text, so ResetScript, which clears variables, leaves W
// usable on every run.
TEST(LanguageState, ConstantsSurviveReset) {
  mock::Register();
  mock::Clear();
  int32_t h = CreateScript();
  ASSERT_TRUE(ParseScript(h, "#define W \"w\"\nPUTS(W + \"x\")"));
  // Each pass resets before running, so every run starts from empty variables and only the
  // constant carries over.
  for (int i = 0; i < 3; ++i) {
    ResetScript(h);
    EXPECT_EQ(RunScript(h), 0);
  }
  EXPECT_EQ(mock::gLog, (std::vector<std::string>{"s:wx", "s:wx", "s:wx"}));
  CloseScript(h);
}

}  // namespace
