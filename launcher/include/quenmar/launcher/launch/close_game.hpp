// The page's close_game: ends every gta_sa.exe of the machine and waits until the running
// game session has ended (its security session client clears the slot once it sees the game
// gone).
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "quenmar/launcher/launch/timing.hpp"
#include "quenmar/launcher/platform/processes.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher::launch {

inline constexpr std::chrono::seconds kCloseGameDeadline{20};
inline constexpr std::chrono::milliseconds kCloseGamePoll{200};

// null, or "GAME_STILL_RUNNING" when a game survived or the session was still there after 20 s.
std::expected<shell::Json, std::string> close_game(state::AppState& state, LaunchTiming& timing,
                                                   platform::ProcessTable& table = platform::system_process_table());

// With the product's services (a test build honours its virtual time setting).
std::expected<shell::Json, std::string> close_game(state::AppState& state);

}  // namespace quenmar::launcher::launch
