#include "quenmar/security/system_limits.hpp"

#include <algorithm>
#include <thread>

namespace quenmar::security {

std::size_t usable_cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// The listing holds no folder here (see list_folder_looking); the bound is the same as elsewhere.
std::size_t folders_to_hold() { return 512; }

}  // namespace quenmar::security
