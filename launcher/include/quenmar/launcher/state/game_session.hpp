// The record of a running game kept in AppState. While the slot holds one, a game session is
// active. The launch builds it once the security server has authorised the launch, completes
// it when the started game has been found and installs it (launcher/launch/game_session);
// the running session's end takes it out again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quenmar/launcher/state/detections.hpp"
#include "quenmar/launcher/state/guarded.hpp"
#include "quenmar/security/rfc3339.hpp"

namespace quenmar::launcher::state {

// A started process the record owns. Dropping it closes what the launcher holds of the
// process; it never ends the process.
class OwnedProcess {
 public:
  virtual ~OwnedProcess() = default;
  virtual std::uint32_t process_id() const = 0;
};

// Overwrites a credential's bytes before they are given back, and empties it.
void wipe_secret(std::string& secret);

// Moved between the launch and the slot, never copied.
struct GameSession {
  // The started samp.exe; absent until the game has been found.
  std::unique_ptr<OwnedProcess> process;
  std::string bearer;
  std::string nonce;
  // The launch pass for the game's guardian, and when it expires.
  std::string launch_token;
  security::UtcInstant launch_token_expires_at;
  bool pid_known = false;
  // The started gta_sa.exe (meaningful only when pid_known).
  std::uint32_t pid = 0;
  Uuid session_id;

  GameSession() = default;
  // The credentials are wiped when the record is released.
  ~GameSession();
  GameSession(GameSession&&) noexcept = default;
  GameSession& operator=(GameSession&&) noexcept = default;
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;
};

// Whether a game session may be active: a stored record or a poisoned slot both count. The
// slot is locked only while it is read.
bool game_session_active(Guarded<std::optional<GameSession>>& slot);

// One per launched game: set to true to tell that game's runtime monitor loop and security
// session client to stop. The next launch sets the previous one.
using SessionStopFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace quenmar::launcher::state
