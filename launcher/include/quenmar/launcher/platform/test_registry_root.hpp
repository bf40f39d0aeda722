// The test build's way to give one launcher process a registry of its own on Windows, where all
// programs of a PC (or of a Wine prefix) share one: the registry root setting
// (platform/test_settings.hpp) names a key under HKEY_CURRENT_USER, and the launcher's registry calls take its sub-keys
// "HKEY_CURRENT_USER" and "HKEY_LOCAL_MACHINE" (created when missing) for the two hives. The calls stay those it makes
// on a player's PC; the system's own libraries in the process keep the real hives. Elsewhere,
// without the setting and outside the test build, nothing happens.
#pragma once

#include <filesystem>

namespace quenmar::launcher::platform {

// Called once at start-up, before the registry is first read, with the key's path below
// HKEY_CURRENT_USER.
void use_registry_root(const std::filesystem::path& key);

}  // namespace quenmar::launcher::platform
