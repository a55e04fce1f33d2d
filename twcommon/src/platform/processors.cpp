// Processors: the affinity mask's count (sched_getaffinity).
#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

namespace tw {

unsigned AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread; a failed call or a zero count falls back to sysconf.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  // A failing sysconf still yields 1, so the result is never 0.
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace tw
