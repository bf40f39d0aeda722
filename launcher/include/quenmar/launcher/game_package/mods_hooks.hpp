// What the game package code asks of the mods, which sit above it: the contents installed mods
// may have put in a folder (so the inspection does not count them as foreign), and the removal
// of installed mods the catalogue has retired before a status check. The launcher's start-up
// hands them in once; without them no mod is known and nothing is removed.
#pragma once

#include <functional>

#include "quenmar/launcher/game_package/inspect.hpp"

namespace quenmar::shell {
class AppHandle;
}
namespace quenmar::launcher::state {
class AppState;
}

namespace quenmar::launcher::game_package {

struct ModsHooks {
  InstalledModsReader installed_mods;
  // Skips silently whenever it cannot remove safely; never fails.
  std::function<void(shell::AppHandle&, state::AppState&)> remove_retired_mods;
};

void set_mods_hooks(ModsHooks hooks);
ModsHooks mods_hooks();

}  // namespace quenmar::launcher::game_package
