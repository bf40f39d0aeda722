#include <windows.h>

#include <cstdlib>

#include "quenmar/launcher/platform/test_crash.hpp"

namespace quenmar::launcher::platform {

void end_as_killed() {
  // Not _Exit: that is ExitProcess, which still runs every library's detach code on a process
  // whose other threads were stopped wherever they stood, and can hang on a lock one of them held.
  ::TerminateProcess(::GetCurrentProcess(), 137);
  std::_Exit(137);
}

}  // namespace quenmar::launcher::platform
