// The log viewer's models on one big log, for bench/logview_bench.py:
//   logview_probe open FILE         opening and the last page's rows, then
//                                   the whole index (built meanwhile)
//   logview_probe filter FILE TEXT  filtering the whole file by a text
// Prints one line "key=value ..." with seconds, lines, index bytes and the
// process's peak memory (VmHWM, kB).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "eventfilter.h"
#include "logfile.h"
#include "shownlog.h"

namespace {

// Rows a large window shows.
constexpr size_t kPageRows = 60;

long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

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
                rows ? double(log.file().index().MemoryBytes()) / double(rows) : 0.0, bytes, PeakKb());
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
    std::printf("filter_s=%.4f passed=%zu mb_per_s=%.1f peak_kb=%ld\n", seconds, passed, mb / seconds, PeakKb());
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
