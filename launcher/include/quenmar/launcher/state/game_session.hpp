// The record of a running game kept in AppState. While the slot holds one, a game session is
// active. The launch fills it; the session's end clears it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quenmar::launcher::state {

struct GameSession {
  // The started SA-MP client process.
  std::uint32_t client_process_id = 0;
  // The started gta_sa.exe, once known.
  std::optional<std::uint32_t> game_process_id;
  std::string security_session_id;
  std::string bearer;
  std::string nonce;
  std::string launch_token;
  std::string launch_token_expires_at;
  // Shared with the runtime monitor and the security-session client; the next launch sets it.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// Handle of the runtime monitor of the running game.
struct RuntimeMonitorHandle {
  std::shared_ptr<std::atomic<bool>> stop;
};

}  // namespace quenmar::launcher::state
