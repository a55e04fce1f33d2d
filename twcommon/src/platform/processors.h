// Processors: how many processors the calling process may run on.
#pragma once

#include "twexport.h"

namespace tw {

// The processors in the calling thread's affinity mask (taskset, cgroup
// cpusets), at least 1.
TW_EXPORT unsigned AvailableProcessors();

}  // namespace tw
