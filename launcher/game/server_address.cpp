#include "quenmar/launcher/game/server_address.hpp"

namespace quenmar::launcher::game {

GameServerAddress parse_test_game_server(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon != std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    unsigned long port = 0;
    bool ok = !digits.empty() && digits.size() <= 5;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (ok && port >= 1 && port <= 65535) {
      return GameServerAddress{text.substr(0, colon), static_cast<std::uint16_t>(port)};
    }
  }
  return GameServerAddress{text, kGameServerPort};
}

}  // namespace quenmar::launcher::game
