// Wildcard matching on long texts with many stars.
#include <benchmark/benchmark.h>

#include <string>

#include "utilities.h"

// A text of N 'a' characters is matched against twenty "*a" segments and a closing "*b". The text
// has no 'b', so every call ends without a match, and each iteration counts N bytes processed.
static void BM_ManyStarsNoMatch(benchmark::State& state) {
  std::string text(static_cast<size_t>(state.range(0)), 'a');
  std::string pattern;
  for (int i = 0; i < 20; ++i) pattern += "*a";
  pattern += "*b";
  for (auto _ : state) benchmark::DoNotOptimize(WildcardMatch(text.data(), pattern.c_str(), nullptr));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// N is 65536 and 1048576, timed in milliseconds.
BENCHMARK(BM_ManyStarsNoMatch)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

static void BM_TypicalListPattern(benchmark::State& state) {
  std::string body;
  // The 58-byte line is appended until the body reaches N, so the body may overshoot N. For N of
  // 4096 it takes 71 lines, 4118 bytes, which is why the byte count uses body.size().
  while (body.size() < static_cast<size_t>(state.range(0)))
    body += "Dear friend, this is an ordinary line of a message body.\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(WildcardMatch(body.data(), "*cheap*meds*", nullptr));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_TypicalListPattern)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

static void BM_PerLineHeader(benchmark::State& state) {
  std::string header;
  for (int i = 0; i < 40; ++i) header += "X-Header-" + std::to_string(i) + ": some value here\r\n";
  // None of the 40 "X-Header-N: some value here" lines holds "Subject:". No byte figure is set,
  // since this text has a fixed size.
  for (auto _ : state) benchmark::DoNotOptimize(WildcardMatch(header.data(), "_^Subject: *free*", nullptr));
}
BENCHMARK(BM_PerLineHeader);

static void BM_ManyStarsVariableSegments(benchmark::State& state) {
  std::string text(static_cast<size_t>(state.range(0)), 'a');
  std::string pattern;
  for (int i = 0; i < 20; ++i) pattern += "*a?";
  pattern += "*b";
  for (auto _ : state) benchmark::DoNotOptimize(WildcardMatch(text.data(), pattern.c_str(), nullptr));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ManyStarsVariableSegments)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
