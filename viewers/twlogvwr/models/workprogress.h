// WorkProgress: what long work of the window (a Find, a Copy) shares with
// the thread it runs on: Cancel from the window, and how far it got, for
// its progress bar.
#pragma once

#include <atomic>
#include <cstdint>

struct WorkProgress {
  std::atomic<bool> cancel{false};
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};

  // Per mille done, for a bar.
  int PerMille() const {
    const uint64_t t = total.load(), d = done.load();
    return t == 0 ? 0 : static_cast<int>(d >= t ? 1000 : d * 1000 / t);
  }
};
