#include <winsock2.h>
#include <windows.h>

#include <cstdlib>

#include "quenmar/launcher/platform/socket_calls.hpp"
#include "quenmar/launcher/platform/test_crash.hpp"

namespace quenmar::launcher::platform {

void end_as_killed() {
  // Windows closes a killed process's sockets with it. Under Wine a thread ended in the middle of
  // a socket poll leaves the poll, and the socket, with the Wine server, which then polls it
  // without end, slowing every later program of the prefix: the other threads are first let out
  // of their polls, then the sockets closed (the last cleanup closes every one left).
  stop_socket_calls();
  while (::WSACleanup() == 0) {
  }
  // Not _Exit: that is ExitProcess, which still runs every library's detach code on a process
  // whose other threads were stopped wherever they stood, and can hang on a lock one of them held.
  ::TerminateProcess(::GetCurrentProcess(), 137);
  std::_Exit(137);
}

}  // namespace quenmar::launcher::platform
