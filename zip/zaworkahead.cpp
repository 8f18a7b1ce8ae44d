#include "zaworkahead.h"

#include <sched.h>

namespace zevb::zip {

int AheadWorkersForMachine()
{
    // The processors this process may run on (a CPU set or affinity limits them).
    cpu_set_t set;
    CPU_ZERO(&set);
    const int processors =
        ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : int(std::thread::hardware_concurrency());
    return std::clamp(processors - 1, 0, 4);
}

} // namespace zevb::zip
