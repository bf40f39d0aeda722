#include "quenmar/launcher/game_package/mods_hooks.hpp"

#include <mutex>

namespace quenmar::launcher::game_package {

namespace {

std::mutex& hooks_mutex() {
  static std::mutex mutex;
  return mutex;
}

ModsHooks& stored_hooks() {
  static ModsHooks hooks;
  return hooks;
}

}  // namespace

void set_mods_hooks(ModsHooks hooks) {
  std::lock_guard lock(hooks_mutex());
  stored_hooks() = std::move(hooks);
}

ModsHooks mods_hooks() {
  std::lock_guard lock(hooks_mutex());
  return stored_hooks();
}

}  // namespace quenmar::launcher::game_package
