// Big pattern lists: the memory a loaded list and its matcher hold per
// byte of the list file, how fast a list file is read and its matcher
// built, and how fast a message text is matched against it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "benchsupport.h"
#include "eventlog.h"
#include "filterlists.h"
#include "patternmatcher.h"
#include "platform/fsops.h"
#include "platform/paths.h"

namespace {

// Bytes the allocator has handed out and not had back.
size_t HeapInUse() {
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

// A list of `lines` entries "*<host name>*" of about 29 bytes a line
// (with its line end), as a block list of sender domains is; with
// longLine, a last line of 10 MB.
std::string ListText(size_t lines, bool longLine) {
  std::mt19937 random(12345);
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789-";
  std::string text;
  text.reserve(lines * 30);
  for (size_t i = 0; i < lines; ++i) {
    text += '*';
    size_t len = 14 + random() % 12;
    for (size_t j = 0; j < len; ++j) text += letters[random() % 37];
    text += ".com*\r\n";
  }
  if (longLine) text += "*" + std::string(10 * 1024 * 1024, 'x') + "*\r\n";
  return text;
}

// The list file in a folder of the system's temporary folder.
struct ListFile {
  std::string folder;
  std::string path;
  size_t bytes = 0;
  ListFile(size_t lines, bool longLine) {
    char tmpl[] = "/tmp/hmbench-XXXXXX";
    folder = mkdtemp(tmpl) ? tmpl : "/tmp";
    path = folder + "/Blocked Domains.lst";
    std::string text = ListText(lines, longLine);
    bytes = text.size();
    tw::ReplaceFileContents(path, text);
  }
  ~ListFile() {
    std::remove(path.c_str());
    std::remove(folder.c_str());
  }
};

// A message body of 64 KB of ordinary text with host names in it.
std::string MessageText() {
  std::string body;
  while (body.size() < 64 * 1024)
    body += "Dear friend, see www.example-shop.com and mail us at offers@example-mail.net today.\r\n";
  return body;
}

void Load(benchmark::State& state, size_t lines, bool longLine) {
  CEventLog::SetLogging(0);
  ListFile file(lines, longLine);
  double heapPerByte = 0, readMs = 0, buildMs = 0;
  for (auto _ : state) {
    size_t before = HeapInUse();
    auto t0 = std::chrono::steady_clock::now();
    FILE* f = std::fopen(file.path.c_str(), "rbe");
    auto list = std::make_shared<const PatternList>(ReadPatternList(f, file.path));
    std::fclose(f);
    auto t1 = std::chrono::steady_clock::now();
    auto matcher = std::make_shared<const PatternListMatcher>(list);
    auto t2 = std::chrono::steady_clock::now();
    size_t after = HeapInUse();
    heapPerByte = double(after - before) / double(file.bytes);
    readMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    buildMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    benchmark::DoNotOptimize(matcher->List().size());
  }
  state.counters["read_ms"] = readMs / double(state.iterations());
  state.counters["build_ms"] = buildMs / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.bytes));
  state.counters["list_MB"] = double(file.bytes) / 1e6;
  state.counters["heap_per_list_byte"] = heapPerByte;
  state.SetLabel(hmbench::FileSystemOf(file.folder));
}

void Match(benchmark::State& state, size_t lines) {
  CEventLog::SetLogging(0);
  ListFile file(lines, false);
  FILE* f = std::fopen(file.path.c_str(), "rbe");
  auto list = std::make_shared<const PatternList>(ReadPatternList(f, file.path));
  std::fclose(f);
  PatternListMatcher matcher(list);
  std::string text = MessageText();
  std::vector<char> found;
  for (auto _ : state) {
    matcher.FindLiterals(text.c_str(), found);
    benchmark::DoNotOptimize(found.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["list_MB"] = double(file.bytes) / 1e6;
}

}  // namespace

// Reading the list file and building its matcher, as the first check that
// uses a list does; heap_per_list_byte is what both hold afterwards.
static void BM_PatternListLoad(benchmark::State& state) { Load(state, size_t(state.range(0)), false); }
BENCHMARK(BM_PatternListLoad)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The same with one more line of 10 MB, which the reader refuses.
static void BM_PatternListLoadWithA10MBLine(benchmark::State& state) {
  Load(state, size_t(state.range(0)), true);
}
BENCHMARK(BM_PatternListLoadWithA10MBLine)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// One pass over a 64 KB message body.
static void BM_PatternListMatch(benchmark::State& state) { Match(state, size_t(state.range(0))); }
BENCHMARK(BM_PatternListMatch)
    ->Arg(1000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
