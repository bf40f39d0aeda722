#include <winsock2.h>
#include <windows.h>

#include <cstdlib>

#include "quenmar/launcher/platform/test_crash.hpp"

namespace quenmar::launcher::platform {

void end_as_killed() {
  // Windows closes a killed process's sockets with it. Wine keeps those that still had data
  // coming, and its server then polls them without end, slowing every later program of the
  // prefix; closing them first (the last cleanup closes every socket left) makes both alike.
  while (::WSACleanup() == 0) {
  }
  // Not _Exit: that is ExitProcess, which still runs every library's detach code on a process
  // whose other threads were stopped wherever they stood, and can hang on a lock one of them held.
  ::TerminateProcess(::GetCurrentProcess(), 137);
  std::_Exit(137);
}

}  // namespace quenmar::launcher::platform
