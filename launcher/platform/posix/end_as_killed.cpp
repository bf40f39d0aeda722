#include <csignal>
#include <cstdlib>

#include "quenmar/launcher/platform/test_crash.hpp"

namespace quenmar::launcher::platform {

void end_as_killed() {
  std::raise(SIGKILL);
  std::_Exit(137);
}

}  // namespace quenmar::launcher::platform
