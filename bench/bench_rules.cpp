// Compiling the shipped rule set: "junksift.inc" in front of each rule of
// "system.jqr", as a configuration load compiles them. The rules folder is
// the one the build puts beside the programs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "filterconfig.h"
#include "platform/fsops.h"
#include "platform/paths.h"
#include "rulefiles.h"
#include "twscript.h"

namespace {

// Reads the shipped rules into RuleNames/RuleTexts once.
bool LoadShippedRules() {
  static bool loaded = false;
  if (loaded) return !RuleTexts.empty();
  loaded = true;
  std::string folder = tw::ProgramFolder() + "/rules";
  std::string include;
  if (!tw::ReadFileContents(folder + "/junksift.inc", include)) return false;
  FILE* file = std::fopen((folder + "/system.jqr").c_str(), "rb");
  if (!file) return false;
  ParseRulesFile(file, include, {});
  std::fclose(file);
  StartFilterEngine();
  return !RuleTexts.empty();
}

void BM_CompileShippedRuleSet(benchmark::State& state) {
  if (!LoadShippedRules()) {
    state.SkipWithError("no shipped rules beside the program");
    return;
  }
  size_t compiled = 0;
  for (auto _ : state) {
    compiled = 0;
    for (const std::string& text : RuleTexts) {
      int32_t handle = CreateScript();
      if (ParseScript(handle, text.c_str())) ++compiled;
      CloseScript(handle);
    }
  }
  if (compiled != RuleTexts.size()) state.SkipWithError("a shipped rule did not compile");
  state.counters["rules"] = double(RuleTexts.size());
  state.counters["per_rule_us"] =
      benchmark::Counter(double(RuleTexts.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_CompileShippedRuleSet)->Unit(benchmark::kMillisecond);

}  // namespace
