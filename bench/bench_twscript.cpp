// Rule-script engine speed: compiling a rule set of about twenty rules
// (each with the include text in front, as the filter compiles them) and
// running simple statements.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scriptarg.h"
#include "twscript.h"

namespace {

// Mock host functions that do no work: predicates answer 0, integers answer 1, procedures answer
// 0, and text functions return a null pointer with length 0. Running the rules therefore times the
// engine's own work, with no lookups behind the calls.
int Pred(const ScriptArg*) { return 0; }
int Int(const ScriptArg*) { return 1; }
int Proc(const ScriptArg*) { return 0; }
char* Text(int* len, const ScriptArg*) {
  *len = 0;
  return nullptr;
}
// Passed to RegisterScriptFunctions beside the table. It calls std::free, so it fits only memory
// from the malloc family.
void FreeString(char* p) { std::free(p); }

// Host table: the name in upper case, the kind, and the argument letters ("s" for a text argument,
// "i" for an integer). Each entry fills exactly one pointer slot: the first for predicate, integer
// and procedure kinds, the second for the text kind. The rules spell these names in mixed case,
// such as HeaderFieldValue for HEADERFIELDVALUE.
const ScriptFunctionInfo kHost[] = {
    {"ISSPAM", kScriptProcedure, "", &Proc, nullptr},
    {"ISOK", kScriptProcedure, "", &Proc, nullptr},
    {"GETRULERATING", kScriptInteger, "", &Int, nullptr},
    {"SETRULERATING", kScriptProcedure, "i", &Proc, nullptr},
    {"ADDDECISIONDETAILS", kScriptProcedure, "s", &Proc, nullptr},
    {"WILDCARDMATCH", kScriptPredicate, "ss", &Pred, nullptr},
    {"PARSEADDRESS", kScriptText, "s", nullptr, &Text},
    {"ISVALIDDATE", kScriptPredicate, "s", &Pred, nullptr},
    {"MAXWHITESPACERUN", kScriptInteger, "s", &Int, nullptr},
    {"HEADERFIELDEXISTS", kScriptPredicate, "s", &Pred, nullptr},
    {"HEADERFIELDVALUE", kScriptText, "s", nullptr, &Text},
    {"GETFIRSTADDRESS", kScriptText, "s", nullptr, &Text},
    {"GETNEXTADDRESS", kScriptText, "", nullptr, &Text},
    {"GETMSGSEGMENTCOUNT", kScriptInteger, "", &Int, nullptr},
    {"SELECTMSGSEGMENT", kScriptPredicate, "i", &Pred, nullptr},
    {"MATCHESLISTITEM", kScriptPredicate, "ss", &Pred, nullptr},
    {"HEADERMATCHESLISTITEM", kScriptPredicate, "s", &Pred, nullptr},
    {"BODYMATCHESLISTITEM", kScriptPredicate, "s", &Pred, nullptr},
    {"FINDWORDINSTRING", kScriptPredicate, "ss", &Pred, nullptr},
    {"COUNTBODYWORDLISTHITS", kScriptInteger, "s", &Int, nullptr},
    {"ISINFECTED", kScriptPredicate, "", &Pred, nullptr},
    {"LOGEVENT", kScriptProcedure, "s", &Proc, nullptr},
};

// Goes in front of every rule. It sets Subject$, From$, Sender$ and Why$, then jumps over the
// js_Spam subroutine to js_Body, where the rule's body follows. A rule reaches js_Spam by gosub;
// js_Spam adds Why$ to the details when it is not empty, calls IsSpam and returns.
const char kInclude[] =
    "// junksift.inc - put in front of every rule\r\n"
    "Subject$ = HeaderFieldValue(\"Subject\")\r\n"
    "From$ = HeaderFieldValue(\"From\")\r\n"
    "Sender$ = ParseAddress(From$)\r\n"
    "Why$ = \"\"\r\n"
    "goto js_Body\r\n"
    "js_Spam:\r\n"
    "  if Why$ <> \"\" then AddDecisionDetails(Why$)\r\n"
    "  IsSpam()\r\n"
    "  return\r\n"
    "js_Body:\r\n";

// Twenty rule bodies. Adjacent string literals join into one entry. Each body relies on the names
// the include sets, and it calls host functions from kHost alongside built-ins such as Len, Trim,
// Upper, Lower and Min.
const char* const kRules[] = {
    "if Sender$ <> \"\" then\r\n  if MatchesListItem(\"My Personal Addresses\", Sender$) then IsOK()\r\nendif\r\n",
    "if not HeaderFieldExists(\"Date\") then\r\n  Why$ = \"No Date header\"\r\n  gosub js_Spam\r\nendif\r\n",
    "if HeaderFieldExists(\"Date\") and not IsValidDate(HeaderFieldValue(\"Date\")) then\r\n"
    "  Why$ = \"Unreadable Date: \" + HeaderFieldValue(\"Date\")\r\n  gosub js_Spam\r\nendif\r\n",
    "if not HeaderFieldExists(\"Message-Id\") then\r\n  Why$ = \"No Message-Id header\"\r\n  gosub js_Spam\r\nendif\r\n",
    "if Sender$ = \"\" then\r\n  Why$ = \"No usable From address: \" + From$\r\n  gosub js_Spam\r\nendif\r\n",
    "if Sender$ <> \"\" and not WildcardMatch(Sender$, \"*@*.*\") then\r\n"
    "  Why$ = \"From address has no domain: \" + Sender$\r\n  gosub js_Spam\r\nendif\r\n",
    "if not HeaderFieldExists(\"To\") and not HeaderFieldExists(\"Cc\") then\r\n"
    "  Why$ = \"Neither To nor Cc\"\r\n  gosub js_Spam\r\nendif\r\n",
    "if \"undisclosed\" in HeaderFieldValue(\"To\") then gosub js_Spam\r\n",
    "n% = 0\r\na$ = GetFirstAddress(\"To\")\r\nrepeat\r\n  if a$ <> \"\" then n% = n% + 1\r\n"
    "  a$ = GetNextAddress()\r\nuntil a$ = \"\" or n% > 50\r\nif n% >= 15 then\r\n"
    "  Why$ = (n% as string) + \" addresses in To\"\r\n  gosub js_Spam\r\nendif\r\n",
    "if Len(Trim(Subject$)) >= 10 and Upper(Subject$) = Subject$ and Lower(Subject$) <> Subject$ then\r\n"
    "  Why$ = \"Subject: \" + Subject$\r\n  gosub js_Spam\r\nendif\r\n",
    "// long blank runs push tracking numbers out of sight\r\nif MaxWhitespaceRun(Subject$) >= 6 then gosub js_Spam\r\n",
    "if WildcardMatch(Subject$, \"re:*\") and not HeaderFieldExists(\"In-Reply-To\") and "
    "not HeaderFieldExists(\"References\") then\r\n  Why$ = \"Reply without In-Reply-To or References\"\r\n"
    "  gosub js_Spam\r\nendif\r\n",
    "if FindWordInString(\"Common Spam Subject Words\", Subject$) then\r\n  Why$ = \"Subject: \" + Subject$\r\n"
    "  gosub js_Spam\r\nendif\r\n",
    "if MatchesListItem(\"Common Spam Subject Phrases\", Subject$) then IsSpam()\r\n",
    "if HeaderMatchesListItem(\"Spam Header Patterns\") then IsSpam()\r\n",
    "if WildcardMatch(HeaderFieldValue(\"Content-Type\"), \"*text/html*\") then gosub js_Spam\r\n",
    "n% = GetMsgSegmentCount()\r\nfor i% = 1 to n%\r\n  if SelectMsgSegment(i%) then\r\n"
    "    if BodyMatchesListItem(\"Common Spam Message Phrases\") then\r\n      IsSpam()\r\n      return\r\n"
    "    endif\r\n  endif\r\nnext i%\r\n",
    "hits% = 0\r\nfor i% = 1 to GetMsgSegmentCount()\r\n"
    "  if SelectMsgSegment(i%) then hits% = hits% + CountBodyWordListHits(\"Common Spam Body Words\")\r\n"
    "next\r\nif hits% >= 3 then\r\n  SetRuleRating(Min(GetRuleRating() * hits% / 3, 100))\r\n  IsSpam()\r\nendif\r\n",
    "for i% = 2 to GetMsgSegmentCount()\r\n  if SelectMsgSegment(i%) then\r\n"
    "    if HeaderMatchesListItem(\"Dangerous Attachments\") then\r\n      IsSpam()\r\n      return\r\n"
    "    endif\r\n  endif\r\nnext\r\n",
    "if IsInfected() then\r\n  AddDecisionDetails(\"Infected attachment removed\")\r\n  IsSpam()\r\nendif\r\n",
};
// Twenty here. It scales the items counters, so items per second means rules per second.
constexpr int kRuleCount = int(sizeof kRules / sizeof kRules[0]);

// The static local makes registration run once per process, however many benchmarks call this. A
// failed registration aborts, because every benchmark in this file uses the table.
void Register() {
  static bool done = RegisterScriptFunctions(kHost, int(sizeof kHost / sizeof kHost[0]), &FreeString);
  if (!done) std::abort();
}

// The whole set, as a configuration load compiles it: per rule a handle
// and the include text followed by the body.
void BM_CompileRuleSet(benchmark::State& state) {
  Register();
  std::vector<std::string> texts;
  // The texts are joined before the timed loop, so the timing covers only CreateScript,
  // ParseScript and CloseScript. Each rule gets its own handle, opened and closed within the pass.
  for (const char* body : kRules) texts.push_back(std::string(kInclude) + body);
  for (auto _ : state) {
    for (const std::string& t : texts) {
      int32_t h = CreateScript();
      if (!ParseScript(h, t.c_str())) state.SkipWithError("a rule did not compile");
      CloseScript(h);
    }
  }
  // Twenty items per iteration, so 50 iterations report 1,000 rules.
  state.SetItemsProcessed(state.iterations() * kRuleCount);  // items = rules
  state.counters["rules"] = kRuleCount;
}
BENCHMARK(BM_CompileRuleSet)->Unit(benchmark::kMicrosecond);

// Running the whole set once (mock functions answer at once).
void BM_RunRuleSet(benchmark::State& state) {
  Register();
  std::vector<int32_t> handles;
  // Each rule is parsed once, outside the timing. Only the runs are measured.
  for (const char* body : kRules) {
    handles.push_back(CreateScript());
    ParseScript(handles.back(), (std::string(kInclude) + body).c_str());
  }
  for (auto _ : state) {
    for (int32_t h : handles) {
      // ResetScript comes before every RunScript, so each pass starts from the reset state rather
      // than from where the previous run stopped.
      ResetScript(h);
      RunScript(h);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRuleCount);
  for (int32_t h : handles) CloseScript(h);
}
BENCHMARK(BM_RunRuleSet)->Unit(benchmark::kMicrosecond);

// Simple statements: assignments with arithmetic, a comparison with a
// one-line IF, and the loop's NEXT. Five statements per turn.
void BM_SimpleStatements(benchmark::State& state) {
  Register();
  // Each turn counts five statements: the three assignments, the IF and the NEXT. That gives
  // 750,000 statements per iteration.
  const int turns = 150000;
  int32_t h = CreateScript();
  std::string text = "for i% = 1 to " + std::to_string(turns) +
                     "\n"
                     "  x% = x% + 3\n"
                     "  if x% > y% then y% = x% - 1\n"
                     "  s% = s% xor i%\n"
                     "next\n";
  if (!ParseScript(h, text.c_str())) state.SkipWithError("did not compile");
  for (auto _ : state) {
    ResetScript(h);
    // A nonzero result from RunScript counts as a failed run.
    if (RunScript(h) != 0) state.SkipWithError("run failed");
  }
  state.SetItemsProcessed(state.iterations() * int64_t(turns) * 5);  // items = statements
  CloseScript(h);
}
BENCHMARK(BM_SimpleStatements)->Unit(benchmark::kMillisecond);

// String work: concatenation, comparison and a built-in per turn.
void BM_StringStatements(benchmark::State& state) {
  Register();
  // s$ is "item " followed by the digits of i%, so Len(s$) > 8 holds only from i% = 1000 on (9
  // characters). Over 100,000 turns n% goes up 99,001 times.
  const int turns = 100000;
  int32_t h = CreateScript();
  std::string text = "for i% = 1 to " + std::to_string(turns) +
                     "\n"
                     "  s$ = \"item \" + (i% as string)\n"
                     "  if Len(s$) > 8 then n% = n% + 1\n"
                     "next\n";
  if (!ParseScript(h, text.c_str())) state.SkipWithError("did not compile");
  for (auto _ : state) {
    ResetScript(h);
    if (RunScript(h) != 0) state.SkipWithError("run failed");
  }
  // Counts four items per turn, so one iteration reports 400,000.
  state.SetItemsProcessed(state.iterations() * int64_t(turns) * 4);
  CloseScript(h);
}
BENCHMARK(BM_StringStatements)->Unit(benchmark::kMillisecond);

}  // namespace
