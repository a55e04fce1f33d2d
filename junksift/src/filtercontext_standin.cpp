// Stand-ins until the Filter provides the check context: no message is
// under check and details go nowhere. Weak, so the Filter's definitions
// replace them.
#include "filtercontext.h"

__attribute__((weak)) MessageInfo* CurrentMessageInfo() { return nullptr; }
__attribute__((weak)) void AddDecisionDetails(const std::string&) {}
