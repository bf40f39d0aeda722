// The community's game server: where the server status query goes and the address the
// launch hands to the game. A build setting: a release build compiles in the production
// address and cannot change it at run time.
#pragma once

#include <cstdint>
#include <string>

namespace quenmar::launcher::game {

inline constexpr std::uint16_t kGameServerPort = 7777;

struct GameServerAddress {
  std::string host;  // an IPv4 address as text in a release build
  std::uint16_t port = kGameServerPort;

  friend bool operator==(const GameServerAddress&, const GameServerAddress&) = default;
};

// The configured game server.
GameServerAddress game_server_address();

#ifdef QUENMAR_TEST_ENDPOINTS
// The test build's game server when QUENMAR_TEST_GAME_SERVER is not set: the stand-in peer's
// usual place on the loopback interface.
inline constexpr const char* kDefaultTestGameServer = "127.0.0.1:7777";
// Read by the test build only: "host:port" (or a bare host, which keeps port 7777), so that
// parallel tests reach their own stand-in peers.
inline constexpr const char* kTestGameServerVariable = "QUENMAR_TEST_GAME_SERVER";
// Splits such a text. A port that is not 1 to 65535 in decimal digits leaves the whole text
// as the host and the port at 7777.
GameServerAddress parse_test_game_server(const std::string& text);
#endif

}  // namespace quenmar::launcher::game
