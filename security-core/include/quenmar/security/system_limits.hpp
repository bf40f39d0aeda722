// What the system lets this process use, for sizing its own helpers and held files.
#pragma once

#include <cstddef>

namespace quenmar::security {

// The cores this process may run on (its affinity, as `taskset` sets it); the machine's count
// where the system does not tell. At least 1.
std::size_t usable_cores();

// How many listed folders a scan may hold open: at least 512, and up to 4,096 where a quarter of
// the descriptors the process may have open allows it.
std::size_t folders_to_hold();

}  // namespace quenmar::security
