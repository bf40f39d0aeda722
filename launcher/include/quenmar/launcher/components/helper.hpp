// The elevated components helper: the whole process mode behind "--quenmar-componentes".
#pragma once

#include <string>
#include <vector>

namespace quenmar::launcher::components {

// Exit status of a helper run that was not given a work folder, a result file and 1 to 32
// component ids.
inline constexpr int kHelperUsageStatus = 64;

// Runs the helper with the arguments after the switch (operating-system strings, in order)
// and gives the process exit status.
int run_components_helper(const std::vector<std::string>& arguments);

}  // namespace quenmar::launcher::components
