// The log viewer's models on one big log, for bench/logview_bench.py:
//   logview_probe open FILE         opening and the last page's rows, then
//                                   the whole index (built meanwhile)
//   logview_probe filter FILE TEXT  filtering the whole file by a text
//   logview_probe find FILE TEXT    Find down from the last row (a text
//                                   that is absent reads the whole file)
//   logview_probe findrows FILE TEXT  the same row by row through Row(),
//                                   as Find went before (lines cut at 64 KB)
//   logview_probe copy FILE MB      Copy of the rows of the first MB
//                                   megabytes: seconds, the text's bytes
//                                   and the peak memory it added
// Prints one line "key=value ..." with seconds, lines, index bytes and the
// process's peak memory (VmHWM, kB).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "benchsupport.h"
#include "eventfilter.h"
#include "logfile.h"
#include "logsearch.h"
#include "selectiontext.h"
#include "shownlog.h"

using hmbench::Seconds;
using hmbench::StatusKb;

namespace {

// Rows a large window shows.
constexpr size_t kPageRows = 60;



}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s open FILE | filter FILE TEXT\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string path = argv[2];
  auto start = std::chrono::steady_clock::now();
  ShownLog log;
  if (log.Open(path, "Today", EventFilter()) != TailState::Shown) {
    std::perror(path.c_str());
    return 1;
  }
  if (mode == "open") {
    // The rows of the last page, as the window draws them.
    std::string buf;
    size_t bytes = 0;
    size_t rows = log.RowCount();
    for (size_t r = rows > kPageRows ? rows - kPageRows : 0; r < rows; ++r) bytes += log.Row(r, buf).size();
    double seconds = Seconds(start);
    // The lines before them, indexed on the worker meanwhile.
    log.WaitComplete();
    log.Tick();
    double whole = Seconds(start);
    rows = log.RowCount();
    std::printf("open_s=%.4f index_s=%.4f lines=%zu index_bytes=%zu bytes_per_line=%.2f page_bytes=%zu peak_kb=%ld\n",
                seconds, whole, rows, log.file().index().MemoryBytes(),
                rows ? double(log.file().index().MemoryBytes()) / double(rows) : 0.0, bytes, StatusKb("VmHWM:"));
    return 0;
  }
  log.WaitComplete();
  log.Tick();
  if (mode == "filter" && argc >= 4) {
    FilteredLines rows;
    rows.Reset(EventFilter(kAllTypeFlags, argv[3]));
    auto filterStart = std::chrono::steady_clock::now();
    size_t passed = rows.Continue(log.file());
    double seconds = Seconds(filterStart);
    double mb = double(log.file().IndexedBytes()) / 1e6;
    std::printf("filter_s=%.4f passed=%zu mb_per_s=%.1f peak_kb=%ld\n", seconds, passed, mb / seconds, StatusKb("VmHWM:"));
    return 0;
  }
  if (mode == "find" && argc >= 4) {
    WorkProgress progress;
    const TextPosition from{log.RowCount() - 1, 0};
    auto findStart = std::chrono::steady_clock::now();
    SearchResult r = SearchLog(log, argv[3], from, FindDirection::Down, progress);
    double seconds = Seconds(findStart);
    std::printf("find_s=%.4f found=%d row=%zu mb_per_s=%.1f peak_kb=%ld\n", seconds, r.end == SearchEnd::Found ? 1 : 0,
                r.hit.row, double(log.file().IndexedBytes()) / 1e6 / seconds, StatusKb("VmHWM:"));
    return 0;
  }
  if (mode == "findrows" && argc >= 4) {
    std::string sought;
    for (const char* c = argv[3]; *c; ++c) sought += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c + 32 : *c);
    auto findStart = std::chrono::steady_clock::now();
    std::string buf;
    size_t found = 0;
    for (size_t r = 0; r < log.RowCount() && !found; ++r)
      if (FindNoCase(log.Row(r, buf), sought) != std::string_view::npos) found = r + 1;
    double seconds = Seconds(findStart);
    std::printf("findrows_s=%.4f found=%d\n", seconds, found ? 1 : 0);
    return 0;
  }
  if (mode == "copy" && argc >= 4) {
    const uint64_t want = std::stoull(argv[3]) << 20;
    const size_t last = log.file().index().LineAt(std::min<uint64_t>(want, log.file().IndexedBytes()) - 1);
    const long before = StatusKb("VmHWM:");
    WorkProgress progress;
    CopyText text;
    auto copyStart = std::chrono::steady_clock::now();
    bool ok = SelectionText(log, {0, 0}, {last, 1u << 30}, text, progress);
    double seconds = Seconds(copyStart);
    const long after = StatusKb("VmHWM:");
    std::printf("copy_s=%.4f ok=%d text_bytes=%zu added_kb=%ld ratio=%.3f peak_kb=%ld\n", seconds, ok ? 1 : 0,
                text.size(), after - before, double(after - before) * 1024.0 / double(text.size()), after);
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
