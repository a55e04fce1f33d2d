// Processors: how many processors the calling process may run on.
#pragma once

#include "twexport.h"

namespace tw {

// The processors in the calling thread's affinity mask (taskset, cgroup
// cpusets), at least 1.
TW_EXPORT unsigned AvailableProcessors();
// The available processors less the tasks of the whole system that are
// ready to run at this moment besides the calling thread (the running
// count of /proc/loadavg, which follows the machine's load at once, not
// a minute later); 0 when they are all taken; AvailableProcessors() when
// the count cannot be read.
TW_EXPORT unsigned IdleProcessors();

}  // namespace tw
