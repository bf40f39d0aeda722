#include "quenmar/launcher/game_package/commands.hpp"

#include <cstdint>
#include <future>
#include <memory>
#include <optional>

#include "quenmar/launcher/game_package/service.hpp"
#include "quenmar/launcher/game_package/target.hpp"
#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher::game_package {

namespace {

// The removal of retired mods before the check. It runs only with a valid built-in mod
// catalogue; this build has none yet (the mods subsystem brings it), so there is never
// anything to remove and the check runs at once.
void remove_retired_mods(shell::AppHandle&, state::AppState&) {}

}  // namespace

commands::CommandResult game_free_space(shell::AppHandle& app, const std::string& path) {
  // A NUL would cut the path short at the system call and ask about another one.
  if (path.find('\0') != std::string::npos) return std::unexpected("GAME_PACKAGE_TARGET_INVALID");
  // The volume query may block on a slow or network drive: run it on the blocking pool.
  auto promise = std::make_shared<std::promise<std::optional<std::uint64_t>>>();
  auto answer = promise->get_future();
  app.spawn_blocking([promise, path] { promise->set_value(free_space_for_path(path)); });
  auto bytes = answer.get();
  return bytes ? commands::Json(*bytes) : commands::Json(nullptr);
}

std::expected<GamePackageSnapshot, GamePackageError> get_game_package(shell::AppHandle& app, state::AppState& state,
                                                                      bool full) {
  remove_retired_mods(app, state);
  return check_game_package(app, state, full);
}

}  // namespace quenmar::launcher::game_package
