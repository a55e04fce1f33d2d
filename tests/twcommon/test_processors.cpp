// The processors a process may run on: the affinity mask, as taskset
// narrows it.
#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

#include "platform/processors.h"

namespace {

TEST(Processors, CountTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(tw::AvailableProcessors(), static_cast<unsigned>(CPU_COUNT(&all)));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  unsigned narrowed = 0;
  // On a thread of its own, so the test's own mask stays as it was.
  std::thread one([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0) narrowed = tw::AvailableProcessors();
  });
  one.join();
  EXPECT_EQ(narrowed, 1u);
}

}  // namespace
