#include "quenmar/launcher/state/game_session.hpp"

#include <openssl/crypto.h>

namespace quenmar::launcher::state {

void wipe_secret(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
  secret.shrink_to_fit();
}

GameSession::~GameSession() {
  wipe_secret(bearer);
  wipe_secret(nonce);
  wipe_secret(launch_token);
}

bool game_session_active(Guarded<std::optional<GameSession>>& slot) {
  auto held = slot.lock();
  return !held || held.value()->has_value();
}

}  // namespace quenmar::launcher::state
