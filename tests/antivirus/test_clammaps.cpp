// Tests of the cache of libclamav's small anonymous maps: maps kept and
// handed out again zeroed and writable, parts and oversized maps given
// back to the kernel, the bound on what is kept, and libclamav's own
// scans of HTML parts drawing on it instead of unmapping.
#include "clammaps.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "clamengine.h"
#include "scanner_env.h"

namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Whether the page at addr is mapped at all.
bool Mapped(const void* addr) {
  unsigned char present = 0;
  return mincore(const_cast<void*>(addr), kPage, &present) == 0;
}

TEST(AnonymousMapCache, AMapUnmappedWholeIsHandedOutAgainZeroedAndWritable) {
  AnonymousMapCache cache;
  const size_t asked = 3 * kPage;
  char* first = static_cast<char*>(cache.Map(asked));
  ASSERT_NE(first, MAP_FAILED);
  std::memset(first, 'x', asked);
  // Its holder makes it read-only before it lets it go.
  ASSERT_EQ(mprotect(first, asked, PROT_READ), 0);
  int result = -1;
  ASSERT_TRUE(cache.Unmap(first, asked, result));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Mapped(first)) << "kept, not unmapped";

  // Any length of the same size class gets it back, as a fresh map would be.
  char* second = static_cast<char*>(cache.Map(2 * kPage));
  EXPECT_EQ(second, first);
  EXPECT_EQ(std::string(second, 2 * kPage), std::string(2 * kPage, '\0'));
  second[2 * kPage - 1] = 'y';  // writable again
  const auto counts = cache.Totals();
  EXPECT_EQ(counts.made, 1u);
  EXPECT_EQ(counts.reused, 1u);
  EXPECT_EQ(counts.keptBytes, 0u);
  ASSERT_TRUE(cache.Unmap(second, 2 * kPage, result));
}

TEST(AnonymousMapCache, WhatItDoesNotKeepGoesToTheKernel) {
  struct Case {
    const char* what;
    size_t asked;
    size_t unmapFrom;  // page offset of the unmap
    size_t unmapLength;
    bool ours;
  };
  const size_t big = kMapKeptLimit + kPage;
  const Case cases[] = {
      {"part of a map", 4 * kPage, kPage, kPage, true},
      {"its head only", 4 * kPage, 0, 2 * kPage, true},
      {"larger than the limit", big, 0, big, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnonymousMapCache cache;
    char* map = static_cast<char*>(cache.Map(c.asked));
    ASSERT_NE(map, MAP_FAILED);
    int result = -1;
    const bool ours = cache.Unmap(map + c.unmapFrom, c.unmapLength, result);
    EXPECT_EQ(ours, c.ours);
    if (!ours) {
      ASSERT_EQ(munmap(map, c.asked), 0);
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(Mapped(map + c.unmapFrom));
    // The class's pages past what was asked, which no holder knows of,
    // go with it; what the holder still has stays its own.
    const size_t size = AnonymousMapCache::SizeClass(c.asked);
    if (size > c.asked) {
      EXPECT_FALSE(Mapped(map + c.asked));
    }
    EXPECT_EQ(cache.Totals().unmapped, 1u);
    EXPECT_EQ(cache.Totals().keptBytes, 0u);
    for (size_t at = 0; at < c.asked; at += kPage) {
      if (at >= c.unmapFrom && at < c.unmapFrom + c.unmapLength) continue;
      EXPECT_TRUE(Mapped(map + at));
      munmap(map + at, kPage);
    }
  }
  // One unmap over two maps of the cache (and what lies between them)
  // gives both back, with nothing of either left behind.
  {
    AnonymousMapCache cache;
    char* a = static_cast<char*>(cache.Map(kPage));
    char* b = static_cast<char*>(cache.Map(kPage));
    ASSERT_NE(a, MAP_FAILED);
    ASSERT_NE(b, MAP_FAILED);
    char* low = std::min(a, b);
    char* high = std::max(a, b);
    const size_t span = static_cast<size_t>(high - low) + kPage;
    int result = -1;
    ASSERT_TRUE(cache.Unmap(low, span, result));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(Mapped(a));
    EXPECT_FALSE(Mapped(b));
    EXPECT_FALSE(Mapped(high + kPage)) << "the class's pages past the one asked for";
    EXPECT_EQ(cache.Totals().unmapped, 2u);
    EXPECT_FALSE(cache.Unmap(a, kPage, result)) << "neither is followed any more";
  }
  AnonymousMapCache cache;
  int result = -1;
  std::vector<char> notOurs(kPage);
  EXPECT_FALSE(cache.Unmap(notOurs.data(), notOurs.size(), result));
}

TEST(AnonymousMapCache, KeepsNoMoreThanItsBound) {
  AnonymousMapCache cache;
  std::vector<void*> maps;
  for (int i = 0; i < 8; ++i) maps.push_back(cache.Map(kMapKeptLimit));
  for (void* map : maps) {
    ASSERT_NE(map, MAP_FAILED);
    int result = -1;
    ASSERT_TRUE(cache.Unmap(map, kMapKeptLimit, result));
    EXPECT_EQ(result, 0);
  }
  const auto counts = cache.Totals();
  EXPECT_EQ(counts.keptBytes, kMapKeptBytes);
  EXPECT_EQ(counts.unmapped, 8 - kMapKeptBytes / kMapKeptLimit);
}

// libclamav normalises each HTML document into files of its scratch
// folder and maps each while it scans it: after the first few, those maps
// come from the cache and none is unmapped.
TEST(ClamMaps, HtmlScansReuseTheEnginesMapsInsteadOfUnmapping) {
  std::string error;
  auto engine = ClamEngine::ForFolder(hmtest::BinPath("signatures"), error);
  ASSERT_TRUE(engine) << error;
  auto page = [](int n) {
    std::string html = "<html><head><script>var n = " + std::to_string(n) + ";</script></head><body>";
    for (int i = 0; i < 50; ++i) html += "<p>Paragraph " + std::to_string(n * 100 + i) + " of a newsletter</p>";
    return html + "</body></html>";
  };
  for (int n = 0; n < 5; ++n) ASSERT_EQ(engine->ScanMemory(page(n), "page.html", {}).verdict, ClamScanOutcome::Verdict::Clean);
  const auto before = clammaps::Totals();
  const int kScans = 40;
  for (int n = 5; n < 5 + kScans; ++n)
    ASSERT_EQ(engine->ScanMemory(page(n), "page.html", {}).verdict, ClamScanOutcome::Verdict::Clean);
  const auto after = clammaps::Totals();
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime takes libclamav's calls before this file does.
  EXPECT_EQ(after.made + after.reused, 0u);
#else
  EXPECT_GE(after.reused - before.reused, static_cast<uint64_t>(2 * kScans));
  EXPECT_EQ(after.made, before.made);
  EXPECT_EQ(after.unmapped, before.unmapped);
#endif
}

}  // namespace
