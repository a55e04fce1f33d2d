// ClamMaps: the small anonymous maps libclamav makes for each file it
// scans through a descriptor (an HTML part's normalised forms, written to
// its scratch folder and scanned back, two to four a part) and drops when
// that scan ends. Each unmap has every processor the process ran on flush
// its TLB; beside a busy machine those flushes were a quarter of a check's
// time. The maps libclamav drops are kept here instead and handed back,
// zeroed, when it asks for one of the same size class: the same scans, no
// unmap.
//
// The process's mmap64 and munmap are this file's (libclamav calls them
// through its PLT). Only a map libclamav itself asks for - private,
// anonymous, readable and writable, anywhere, at most kMapKeptLimit bytes -
// comes from the cache; every other call, and every call before Start,
// goes to the kernel as it would have.
// Which thread runs what, and under which lock: docs/design/threads.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// The largest map kept: larger ones are rare, and zeroing them costs more
// than the flush.
inline constexpr size_t kMapKeptLimit = 256 * 1024;
// The most bytes kept unused at once, over all size classes.
inline constexpr size_t kMapKeptBytes = 1024 * 1024;

// Maps made, kept and handed out again. Every map is made at its size
// class (a power of two from 16 KB), so that one kept serves any later
// request of its class; the bytes past what was asked stay unused.
class AnonymousMapCache {
 public:
  AnonymousMapCache() = default;
  AnonymousMapCache(const AnonymousMapCache&) = delete;
  AnonymousMapCache& operator=(const AnonymousMapCache&) = delete;
  // Gives back what is kept; the maps handed out are their holders'.
  ~AnonymousMapCache();

  // A zeroed, private, readable and writable map of at least length
  // bytes; MAP_FAILED with errno set when none can be made.
  void* Map(size_t length);
  // addr was handed out by Map: the whole of it (length as asked) is kept
  // or unmapped, and part of it unmapped with the rest of its class given
  // back to the kernel; result is munmap's answer. False: not one of
  // this cache's, nothing done.
  bool Unmap(void* addr, size_t length, int& result);

  struct Counts {
    uint64_t made = 0;      // maps made by the kernel
    uint64_t reused = 0;    // maps handed out again
    uint64_t unmapped = 0;  // maps given back to the kernel
    size_t keptBytes = 0;   // bytes kept unused now
  };
  Counts Totals() const;

  static size_t SizeClass(size_t length);

 private:
  struct Region {
    void* addr = nullptr;
    size_t asked = 0;  // the length the caller knows
    size_t size = 0;   // its size class
  };
  static constexpr int kLiveMax = 64;
  static constexpr int kKeptMax = 32;

  mutable std::mutex m_mutex;
  Region m_live[kLiveMax];
  int m_liveCount = 0;
  Region m_kept[kKeptMax];
  int m_keptCount = 0;
  Counts m_counts;
};

namespace clammaps {

// From now on the maps the library holding inLibrary (a function of
// libclamav) asks for come from the cache. Once; later calls do nothing.
void Start(const void* inLibrary);
// The process's cache (all zero before Start). Under ThreadSanitizer,
// whose runtime takes libclamav's calls first, it stays unused.
AnonymousMapCache::Counts Totals();

}  // namespace clammaps
