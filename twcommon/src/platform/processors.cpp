// Processors: the affinity mask's count (sched_getaffinity), and those of
// them no other runnable task wants now.
#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>

namespace tw {

unsigned AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

unsigned IdleProcessors() {
  const unsigned available = AvailableProcessors();
  // "0.52 0.58 0.59 3/412 12345": the fourth field's first number counts
  // the tasks running or ready to run, this one among them.
  std::FILE* file = std::fopen("/proc/loadavg", "re");
  if (!file) return available;
  double averages[3];
  unsigned runnable = 0, total = 0;
  const int read = std::fscanf(file, "%lf %lf %lf %u/%u", &averages[0], &averages[1], &averages[2], &runnable, &total);
  std::fclose(file);
  if (read != 5 || runnable == 0) return available;
  const unsigned others = runnable - 1;
  return others >= available ? 0u : available - others;
}

}  // namespace tw
