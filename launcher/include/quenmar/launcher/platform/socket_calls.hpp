// The network library's calls that may poll sockets, counted so that the test build's kill at a
// chosen step (`end_as_killed`) can first let every other thread out of them. Under Wine a thread
// ended between a socket poll's completion by the Wine server and its taking of the result leaves
// that poll with the server for good, and the server then polls the socket without end, slowing
// every later program of the prefix. Windows keeps no such state; outside that kill nothing waits.
#pragma once

namespace quenmar::launcher::platform {

// Held around one such call. Once an end has begun, a thread that starts a call stays here until
// the process is gone.
class SocketCall {
 public:
  SocketCall();
  ~SocketCall();
  SocketCall(const SocketCall&) = delete;
  SocketCall& operator=(const SocketCall&) = delete;
};

// Begins the end: no thread starts a call from now on, and this returns once every other thread
// has left the call it was in (or after 5 s, for a call that never returns).
void stop_socket_calls();

}  // namespace quenmar::launcher::platform
