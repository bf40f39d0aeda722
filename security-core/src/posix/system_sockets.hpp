// The system's socket calls for the socket code both systems share (src/sockets.cpp).
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quenmar::security::net {

// Nothing needs starting before the first socket call here.
inline bool sockets_ready() { return true; }

}  // namespace quenmar::security::net
